// One feature page built from its markup in a panel process, over the tests' configuration DLL (which
// answers at once) with the headphone endpoint, for the benchmarks of one page notification; and the
// median per-call time of batches of such notifications.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/median.h"
#include "bench/thread_cpu_time.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/sunglade_app.h"
#include "panel/ui/markup/rvl_controller.h"
#include "panel/ui/markup/rvl_elements.h"
#include "panel/ui/window/skin_dialog.h"
#include "panel/ui/controls/skin_panel.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"
#include "platform/win32/process.h"

namespace bench {

class FixturePage {
 public:
  // Installs the DLL and the page's markup file of the skin, makes the program's objects and the driver
  // instance with the DLL's headphone; the DLL's journal is cleared, so that a benchmark scripts its answers
  // (Answer) before it builds the page (Build).
  explicit FixturePage(const std::u16string& pageFile) : pageFile_(pageFile) {
    directory_ = sim::MachineDirectory::CreateTemporary();
    sim::SetCurrentMachineDirectory(directory_.get());
    process_ = sim::CreateUserProcess("Tessary");
    scope_ = std::make_unique<sim::ProcessScope>(process_);
    Install(u"C:\\Program Files\\Driver\\x64\\vista\\Setwright.dll", RV_SETWRIGHT_FIXTURE);
    InstallSkinFile(u"DesignDictResource.rvl");
    InstallSkinFile(pageFile_);
    app_ = std::make_unique<CSungladeApp>();
    app_->m_skinFolder = kSkin;
    app_->m_pLanguageTable = &language_;
    app_->m_isVistaOrLater = TRUE;
    instance_ = CDriverInstance::GetInstance();
    instance_->AppendDeviceFromDll(0, 1);  // HeadPhone
    answer_ = reinterpret_cast<AnswerFn>(GetProcAddress(instance_->Module(), "Fixture_SetAnswer"));
    using ClearJournalFn = void (*)(int);
    reinterpret_cast<ClearJournalFn>(GetProcAddress(instance_->Module(), "Fixture_ClearJournal"))(0);
  }

  // The DLL's answer to reads of `key`.
  void Answer(const char16_t* key, const char16_t* text) { answer_(key, text, 0); }

  // Builds the page into a dialog of 544 x 276; the handler of its root, or null.
  IHandler* Build() {
    dialog_.GetRoot().SetHostWnd(&dialog_);
    controller_ = CRvlController::CreateInstance();
    const RECT rect{0, 0, 544, 276};
    CRvlWindow* window = CRvlWindow::CreateInstance(static_cast<CxSkinObject*>(&dialog_));
    IxSkinObject* built = controller_->ParseInto(std::u16string(kSkin) + pageFile_, window, &rect);
    window->Release();
    auto* root = built ? dynamic_cast<CLayerWnd*>(built) : nullptr;
    return root ? CxSkinObject::OfElement(root)->GetHandler() : nullptr;
  }

  CDriverInstance* Driver() const { return instance_; }

 private:
  using AnswerFn = void (*)(const char16_t*, const char16_t*, int);
  static constexpr char16_t kSkin[] = u"C:\\Skin\\";

  static void Install(const std::u16string& path, const std::string& host) {
    const std::u16string folder = path.substr(0, path.find_last_of(u'\\') + 1);
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    std::filesystem::copy_file(host, sim::ResolveWindowsPath(path).host,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void InstallSkinFile(const std::u16string& name) {
    Install(std::u16string(kSkin) + name, std::string(RV_SKIN_DIR) + "/" + std::string(name.begin(), name.end()));
  }

  std::u16string pageFile_;
  std::unique_ptr<sim::MachineDirectory> directory_;
  PEPROCESS process_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
  std::map<std::u16string, std::u16string> language_;
  std::unique_ptr<CSungladeApp> app_;
  CDriverInstance* instance_ = nullptr;
  AnswerFn answer_ = nullptr;
  CxSkinDialog dialog_;
  IRvlController* controller_ = nullptr;
};

// The median over batches of `batch` calls of `move(i)` of the thread CPU time per call, in microseconds:
// a batch per iteration of `state`, or 21 batches without one.
template <typename Move>
double MedianPerMove(benchmark::State* state, int batch, Move move) {
  std::vector<double> perMove;
  auto run = [&] {
    const double start = CpuMicroseconds();
    for (int i = 0; i < batch; ++i) move(i);
    perMove.push_back((CpuMicroseconds() - start) / batch);
  };
  if (state) {
    for (auto _ : *state) run();
  } else {
    for (int i = 0; i < 21; ++i) run();
  }
  return Median(perMove);
}

}  // namespace bench
