// Every markup file the panel installs, checked by the viewer as a skin author runs it: no finding in any
// of them (a dictionary or profile document says once that only its syntax is read).
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/skinview/tests/skinview_fixture.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> ShippedMarkup() {
  std::vector<fs::path> files;
  const fs::path install = RV_PANEL_STAGE_DIR;
  for (auto it = fs::recursive_directory_iterator(install); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path() == install / "lang") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string extension = it->path().extension().string();
    if (it->is_regular_file() && (extension == ".rvl" || extension == ".xml")) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

using ShippedSkinTest = SkinViewFixture;

TEST_F(ShippedSkinTest, EveryInstalledMarkupFileChecksClean) {
  const std::vector<fs::path> files = ShippedMarkup();
  // The main window, a page, a dialog, a menu, a style dictionary, a profile button and the factory default.
  for (const char* name : {"Skin/Sunglade/MainWindow.rvl", "Skin/Sunglade/apoSpeakerVol.rvl",
                           "Skin/Sunglade/DialogMessageBox.rvl", "Skin/Sunglade/SystemTrayRClick.rvl",
                           "Skin/Sunglade/Styles/SkinMenuStyles.rvl", "profile/default/Action RPG.rvl",
                           "FactoryDefault.xml"})
    ASSERT_NE(std::find(files.begin(), files.end(), fs::path(RV_PANEL_STAGE_DIR) / name), files.end()) << name;

  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::vector<std::string> failures;
  auto work = [&] {
    for (std::size_t i; (i = next++) < files.size();) {
      const std::string file = files[i].string();
      const sim::testing::ProgramResult run = View({"--check", file});
      std::vector<std::string> findings;
      for (std::size_t at = 0; (at = run.out.find(file + ": ", at)) != std::string::npos; ++at)
        findings.push_back(run.out.substr(at, run.out.find('\n', at) - at));
      if (run.exitCode != 0 || !findings.empty()) {
        std::lock_guard<std::mutex> hold(lock);
        failures.push_back(file + " (exit " + std::to_string(run.exitCode) + "): " + run.err);
        failures.insert(failures.end(), findings.begin(), findings.end());
      }
    }
  };
  std::vector<std::thread> workers;
  for (unsigned n = 0; n < std::max(2u, std::min(8u, std::thread::hardware_concurrency())); ++n) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();
  std::string report;
  for (const std::string& line : failures) report += line + "\n";
  EXPECT_TRUE(failures.empty()) << report;
}

}  // namespace
