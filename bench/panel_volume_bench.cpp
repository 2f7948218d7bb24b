// One slider notification of the headphone volume page on a locked pair, end to end: the reads of both
// scalars and the lock, the two scalar writes, the decibel and range reads and both boxes' texts, against
// a configuration DLL of the tests that answers at once. Reported per notification as the median thread CPU
// time of batches (per_move_us), its share of a 0.8 ms budget (5% of a 16 ms frame, so that the DLL and the
// kernel dominate a real move: of_budget), and its ratio to the same notification on an unlocked pair
// (of_unlocked: one write, half the reads) and to the driver-instance calls of the locked move made alone
// (of_calls: what the page adds over its driver traffic).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/thread_cpu_time.h"
#include "panel/handlers/vol_handler.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/sunglade_app.h"
#include "panel/ui/rvl_controller.h"
#include "panel/ui/rvl_elements.h"
#include "panel/ui/skin_dialog.h"
#include "panel/ui/skin_panel.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"

namespace {

constexpr int kBatch = 200;
constexpr double kBudgetUs = 800;
constexpr char16_t kSkin[] = u"C:\\Skin\\";

void Install(const std::u16string& path, const std::string& host) {
  const std::u16string folder = path.substr(0, path.find_last_of(u'\\') + 1);
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  std::filesystem::copy_file(host, sim::ResolveWindowsPath(path).host, std::filesystem::copy_options::overwrite_existing);
}

struct Page {
  Page() {
    directory = sim::MachineDirectory::CreateTemporary();
    sim::SetCurrentMachineDirectory(directory.get());
    process = sim::CreateUserProcess("Tessary");
    scope = std::make_unique<sim::ProcessScope>(process);
    Install(u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll", RV_SETWRIGHT_FIXTURE);
    Install(std::u16string(kSkin) + u"DesignDictResource.rvl", std::string(RV_SKIN_DIR) + "/DesignDictResource.rvl");
    Install(std::u16string(kSkin) + u"apoHeadPhoneVol.rvl", std::string(RV_SKIN_DIR) + "/apoHeadPhoneVol.rvl");
    app = std::make_unique<CSungladeApp>();
    app->m_skinFolder = kSkin;
    app->m_pLanguageTable = &language;
    app->m_isVistaOrLater = TRUE;
    instance = CDriverInstance::GetInstance();
    instance->AppendDeviceFromDll(0, 1);  // HeadPhone
    using AnswerFn = void (*)(const char16_t*, const char16_t*, int);
    using ClearJournalFn = void (*)(int);
    auto answer = reinterpret_cast<AnswerFn>(GetProcAddress(instance->Module(), "Fixture_SetAnswer"));
    reinterpret_cast<ClearJournalFn>(GetProcAddress(instance->Module(), "Fixture_ClearJournal"))(0);
    answer(u"GetMaxVol", u"0", 0);
    answer(u"GetMinVol", u"-46.5", 0);
    answer(u"VolumeControl", u"-6.75", 0);
    answer(u"VolumeScalarControl", u"0.4", 0);
    dialog.GetRoot().SetHostWnd(&dialog);
    controller = CRvlController::CreateInstance();
    const RECT rect{0, 0, 544, 276};
    CRvlWindow* window = CRvlWindow::CreateInstance(static_cast<CxSkinObject*>(&dialog));
    IxSkinObject* built = controller->ParseInto(std::u16string(kSkin) + u"apoHeadPhoneVol.rvl", window, &rect);
    window->Release();
    auto* root = built ? dynamic_cast<CLayerWnd*>(built) : nullptr;
    handler = root ? dynamic_cast<CVolHandler*>(CxSkinObject::OfElement(root)->GetHandler()) : nullptr;
    if (handler) handler->OnInitialize();
  }
  void Lock(bool on) {
    const int32_t value = on ? 1 : 0;
    instance->SetProperty(u"__Balance", &value, kValueInteger, 0, nullptr, 0, 0);
  }
  std::unique_ptr<sim::MachineDirectory> directory;
  PEPROCESS process = nullptr;
  std::unique_ptr<sim::ProcessScope> scope;
  std::map<std::u16string, std::u16string> language;
  std::unique_ptr<CSungladeApp> app;
  CDriverInstance* instance = nullptr;
  CxSkinDialog dialog;
  IRvlController* controller = nullptr;
  CVolHandler* handler = nullptr;
};

Page& ThePage() {
  static Page* page = new Page();
  return *page;
}

template <typename Move>
double PerMove(benchmark::State* state, Move move) {
  std::vector<double> perMove;
  auto run = [&] {
    const double start = bench::CpuMicroseconds();
    for (int i = 0; i < kBatch; ++i) move(i);
    perMove.push_back((bench::CpuMicroseconds() - start) / kBatch);
  };
  if (state) {
    for (auto _ : *state) run();
  } else {
    for (int i = 0; i < 21; ++i) run();
  }
  std::sort(perMove.begin(), perMove.end());
  return perMove[perMove.size() / 2];
}

// The driver-instance calls of one locked move, made without the page.
double CallsAloneUs() {
  Page& p = ThePage();
  return PerMove(nullptr, [&](int i) {
    float value = 0;
    void* buffer = &value;
    int32_t channel = 0, partner = 1, lock = 0;
    void* args = &channel;
    void* partnerArgs = &partner;
    void* lockBuffer = &lock;
    p.instance->GetProperty(u"VolumeScalarControl", &buffer, kValueFloat, 0, &args, 0, 0, 1, 0);
    p.instance->GetProperty(u"VolumeScalarControl", &buffer, kValueFloat, 0, &partnerArgs, 0, 0, 1, 0);
    p.instance->GetProperty(u"__Balance", &lockBuffer, kValueInteger, 0, nullptr, 0, 0, 1, 0);
    const float scalar = float(i % 100) / 100;
    p.instance->SetProperty(u"VolumeScalarControl", &scalar, kValueFloat, 0, &channel, 0, 0);
    p.instance->SetProperty(u"VolumeScalarControl", &scalar, kValueFloat, 0, &partner, 0, 0);
    for (void** a : {&args, &partnerArgs}) {
      p.instance->GetProperty(u"VolumeControl", &buffer, kValueFloat, 0, a, 0, 0, 1, 0);
      p.instance->GetProperty(u"GetMaxVol", &buffer, kValueFloat, 0, nullptr, 0, 0, 1, 0);
      p.instance->GetProperty(u"GetMinVol", &buffer, kValueFloat, 0, nullptr, 0, 0, 1, 0);
    }
  });
}

void BM_LockedPairSliderMove(benchmark::State& state) {
  Page& p = ThePage();
  if (!p.handler) {
    state.SkipWithError("the page was not built");
    return;
  }
  auto move = [&](int i) { p.handler->OnSliderPosChanged(u"LeftChannel", float(i % 100), 0); };
  p.Lock(false);
  const double unlocked = PerMove(nullptr, move);
  const double calls = CallsAloneUs();
  p.Lock(true);
  const double us = PerMove(&state, move);
  state.counters["per_move_us"] = us;
  state.counters["of_budget"] = us / kBudgetUs;
  state.counters["of_unlocked"] = us / unlocked;
  state.counters["of_calls"] = us / calls;
}
BENCHMARK(BM_LockedPairSliderMove)->Iterations(21)->Unit(benchmark::kMicrosecond);

}  // namespace
