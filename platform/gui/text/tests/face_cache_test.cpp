// The faces' cache: a second start reads no face file, a face file of another size or time is read again,
// and a cache that cannot be written leaves the faces scanned and says why.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/text/face_cache.h"

namespace {

namespace fs = std::filesystem;
using sim::text::AddCachedFaces;
using sim::text::AddScannedFaces;
using sim::text::FaceLoad;

// Copies of two small face files, and the folder a machine would keep their cache in.
class FaceCache : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = fs::temp_directory_path() / ("face-cache-" + std::to_string(getpid()) + "-" + test);
    fs::create_directories(root_ / "fonts");
    for (const char* source :
         {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "/usr/share/fonts/opentype/tlwg/Loma.otf"}) {
      paths_.push_back(root_ / "fonts" / fs::path(source).filename());
      fs::copy_file(source, paths_.back());
    }
    for (const fs::path& path : paths_) files_.push_back(path.c_str());
  }
  void TearDown() override { fs::remove_all(root_); }

  // Each face the configuration holds after adding the files, in its textual form.
  std::vector<std::string> Faces(const std::function<void(FcConfig*)>& add) const {
    FcConfig* config = FcConfigCreate();
    add(config);
    std::vector<std::string> faces;
    FcFontSet* set = FcConfigGetFonts(config, FcSetApplication);
    for (int i = 0; set && i < set->nfont; ++i) {
      FcChar8* text = FcNameUnparse(set->fonts[i]);
      faces.emplace_back(reinterpret_cast<const char*>(text));
      FcStrFree(text);
    }
    FcConfigDestroy(config);
    return faces;
  }
  std::vector<std::string> Scanned() const {
    return Faces([&](FcConfig* config) { AddScannedFaces(config, files_); });
  }
  FaceLoad Load(std::vector<std::string>* faces) const {
    FaceLoad load;
    *faces = Faces([&](FcConfig* config) { load = AddCachedFaces(config, files_, root_ / "cache"); });
    return load;
  }

  fs::path root_;
  std::vector<fs::path> paths_;
  std::vector<const char*> files_;
};

TEST_F(FaceCache, ASecondStartReadsNoFaceFile) {
  const std::vector<std::string> scanned = Scanned();
  ASSERT_EQ(scanned.size(), 2u);
  std::vector<std::string> faces;
  EXPECT_TRUE(Load(&faces).scanned);
  EXPECT_EQ(faces, scanned);
  // Zeros of the same size and time: only the cache can still tell the faces.
  for (const fs::path& path : paths_) {
    const auto time = fs::last_write_time(path);
    const std::string zeros(fs::file_size(path), '\0');
    std::ofstream(path, std::ios::binary | std::ios::trunc) << zeros;
    fs::last_write_time(path, time);
  }
  const FaceLoad second = Load(&faces);
  EXPECT_FALSE(second.scanned);
  EXPECT_EQ(second.problem, "");
  EXPECT_EQ(faces, scanned) << "each face names its own file, in the files' order";
}

// A machine named relative to the working folder, as `--machine M` names it, keeps its cache too.
TEST_F(FaceCache, AFolderNamedRelativeToTheWorkingFolderKeepsItsCache) {
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  FaceLoad first, second;
  Faces([&](FcConfig* config) { first = AddCachedFaces(config, files_, "cache"); });
  Faces([&](FcConfig* config) { second = AddCachedFaces(config, files_, "cache"); });
  fs::current_path(before);
  EXPECT_EQ(first.problem, "");
  EXPECT_FALSE(second.scanned);
}

TEST_F(FaceCache, AFaceFileOfAnotherSizeOrTimeIsReadAgain) {
  const struct {
    const char* change;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a byte more, at the same time",
       [](const fs::path& path) {
         const auto time = fs::last_write_time(path);
         std::ofstream(path, std::ios::binary | std::ios::app) << '\0';
         fs::last_write_time(path, time);
       }},
      {"a later time",
       [](const fs::path& path) { fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1)); }},
  };
  std::vector<std::string> faces;
  Load(&faces);
  for (const auto& c : cases) {
    c.make(paths_[1]);
    EXPECT_TRUE(Load(&faces).scanned) << c.change;
    EXPECT_EQ(faces, Scanned()) << c.change;
    EXPECT_FALSE(Load(&faces).scanned) << c.change << ", the start after";
  }
}

TEST_F(FaceCache, ACacheThatCannotBeWrittenLeavesTheFacesScannedAndSaysWhy) {
  fs::create_directories(root_ / "cache");
  std::ofstream(root_ / "cache" / "cache") << "not a folder";
  std::vector<std::string> faces;
  for (const char* start : {"first", "second"}) {
    const FaceLoad load = Load(&faces);
    EXPECT_TRUE(load.scanned) << start;
    EXPECT_NE(load.problem.find((root_ / "cache" / "cache").string()), std::string::npos)
        << start << ": " << load.problem;
    EXPECT_EQ(faces, Scanned()) << start;
  }
}

}  // namespace
