// Cost of one case-insensitive lookup of a file deep in the machine's C drive, as the panel makes
// hundreds of for its skin's images: names in the folders' own case, and names in another case.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/case_path.h"
#include "platform/machine/machine_directory.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::u16string> kFolders{u"Program Files", u"Orlo", u"Tessary", u"Skin", u"Sunglade", u"Vol"};

// A machine whose skin folder holds a few images, every folder last changed an hour ago (so its listing is kept).
struct SkinTree {
  SkinTree() : machine(sim::MachineDirectory::CreateTemporary()) {
    fs::path folder = machine->DriveRoot('C');
    for (const std::u16string& name : kFolders) folder /= fs::path(name);
    fs::create_directories(folder);
    for (const char* image : {"SliderThumb.png", "SliderBar.png", "DbBox.png", "Lock_on.png"})
      std::ofstream(folder / image) << "png";
    const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (fs::path at = folder; at != machine->Root(); at = at.parent_path())
      ::utimensat(AT_FDCWD, at.c_str(), anHourAgo, 0);
  }
  std::unique_ptr<sim::MachineDirectory> machine;
};

void Lookup(benchmark::State& state, std::vector<std::u16string> components) {
  SkinTree tree;
  const fs::path drive = tree.machine->DriveRoot('C');
  for (auto _ : state) {
    sim::PathResolution resolved = sim::ResolveCaseInsensitive(drive, components);
    benchmark::DoNotOptimize(resolved);
    if (resolved.result != sim::PathLookup::Found) state.SkipWithError("the image was not found");
  }
}

void BM_LookupInTheFoldersOwnCase(benchmark::State& state) {
  std::vector<std::u16string> components = kFolders;
  components.push_back(u"SliderThumb.png");
  Lookup(state, components);
}
BENCHMARK(BM_LookupInTheFoldersOwnCase);

void BM_LookupInAnotherCase(benchmark::State& state) {
  Lookup(state, {u"PROGRAM FILES", u"orlo", u"TESSARY", u"skin", u"SUNGLADE", u"vol", u"sliderthumb.PNG"});
}
BENCHMARK(BM_LookupInAnotherCase);

}  // namespace
