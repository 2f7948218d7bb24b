// One slider notification of the headphone Ultra PC II page, end to end: the level's write, the page's
// refresh with its sixteen reads and every control it updates, against a configuration DLL of the tests
// that answers at once. Reported per notification as the median thread CPU time of batches
// (per_move_us), its share of a 0.8 ms budget (5% of a 16 ms frame: of_budget), and its ratio to the same
// driver-instance calls made alone (of_calls: what the page adds over its driver traffic).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/thread_cpu_time.h"
#include "panel/handlers/dts_ultra_pcii_handler.h"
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
    Install(std::u16string(kSkin) + u"apoHeadPhoneDTSUltraPCII.rvl",
            std::string(RV_SKIN_DIR) + "/apoHeadPhoneDTSUltraPCII.rvl");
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
    // Stereo, the master switch and every effect on: the whole main content is updated.
    answer(u"DevChannelNumControl", u"2", 0);
    answer(u"DolbyDigitalLiveControl", u"0", 0);
    for (const char16_t* key : {u"Enable_UltraPCIIPlus", u"DTSUPCII_LEQ_Enable", u"DTSUPCII_Boost_Enable",
                                u"DTSUPCII_Symmetry_Enable", u"DTSUPCII_ADE_Enable", u"DTSUPCII_S2_Enable",
                                u"DTSUPCII_Bass_Enable", u"DTSUPCII_S2_Mode"})
      answer(key, u"1", 0);
    answer(u"DTSUPCII_Boost_Level", u"4", 0);
    for (const char16_t* key : {u"DTSUPCII_LEQ_LF_Level", u"DTSUPCII_LEQ_HF_Level", u"DTSUPCII_S2_VoiceGain",
                                u"DTSUPCII_S2_StageExpansion", u"DTSUPCII_Bass_Level"})
      answer(key, u"0.5", 0);
    dialog.GetRoot().SetHostWnd(&dialog);
    controller = CRvlController::CreateInstance();
    const RECT rect{0, 0, 544, 276};
    CRvlWindow* window = CRvlWindow::CreateInstance(static_cast<CxSkinObject*>(&dialog));
    IxSkinObject* built =
        controller->ParseInto(std::u16string(kSkin) + u"apoHeadPhoneDTSUltraPCII.rvl", window, &rect);
    window->Release();
    auto* root = built ? dynamic_cast<CLayerWnd*>(built) : nullptr;
    handler = root ? dynamic_cast<CDTSUltraPCIIHandler*>(CxSkinObject::OfElement(root)->GetHandler()) : nullptr;
    if (handler) {
      handler->OnInitialize();
      if (handler->Settings().enable != 1 || handler->Settings().bass != 1) handler = nullptr;
    }
  }
  std::unique_ptr<sim::MachineDirectory> directory;
  PEPROCESS process = nullptr;
  std::unique_ptr<sim::ProcessScope> scope;
  std::map<std::u16string, std::u16string> language;
  std::unique_ptr<CSungladeApp> app;
  CDriverInstance* instance = nullptr;
  CxSkinDialog dialog;
  IRvlController* controller = nullptr;
  CDTSUltraPCIIHandler* handler = nullptr;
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

// The driver-instance calls of one notification, made without the page: one write and sixteen reads.
double CallsAloneUs() {
  Page& p = ThePage();
  return PerMove(nullptr, [&](int i) {
    const float level = float(i % 100) / 100;
    p.instance->SetProperty(u"DTSUPCII_Bass_Level", &level, kValueFloat, 4, nullptr, 0, 0);
    int32_t number = 0;
    void* buffer = &number;
    p.instance->GetProperty(u"DevChannelNumControl", &buffer, kValueSwitch, 2, nullptr, 0, 0, 1, 0);
    p.instance->GetProperty(u"DolbyDigitalLiveControl", &buffer, kValueSwitch, 4, nullptr, 0, 0, 1, 0);
    for (const char16_t* key : {u"Enable_UltraPCIIPlus", u"DTSUPCII_LEQ_Enable", u"DTSUPCII_Boost_Enable",
                                u"DTSUPCII_Symmetry_Enable", u"DTSUPCII_ADE_Enable", u"DTSUPCII_S2_Enable",
                                u"DTSUPCII_Bass_Enable", u"DTSUPCII_Boost_Level"})
      p.instance->GetProperty(key, &buffer, kValueSwitch, 4, nullptr, 0, 0, 1, 0);
    p.instance->GetProperty(u"DTSUPCII_S2_Mode", &buffer, kValueInteger, 4, nullptr, 0, 0, 1, 0);
    for (const char16_t* key : {u"DTSUPCII_LEQ_LF_Level", u"DTSUPCII_LEQ_HF_Level", u"DTSUPCII_S2_VoiceGain",
                                u"DTSUPCII_S2_StageExpansion", u"DTSUPCII_Bass_Level"})
      p.instance->GetProperty(key, &buffer, kValueFloat, 4, nullptr, 0, 0, 1, 0);
  });
}

void BM_UltraPCIISliderNotification(benchmark::State& state) {
  Page& p = ThePage();
  if (!p.handler) {
    state.SkipWithError("the page was not built");
    return;
  }
  const double calls = CallsAloneUs();
  const double us = PerMove(&state, [&](int i) {
    p.handler->OnSliderPosChanged(u"BassEnhancementLevel", float(i % 100) / 100, 0);
  });
  state.counters["per_move_us"] = us;
  state.counters["of_budget"] = us / kBudgetUs;
  state.counters["of_calls"] = us / calls;
}
BENCHMARK(BM_UltraPCIISliderNotification)->Iterations(21)->Unit(benchmark::kMicrosecond);

}  // namespace
