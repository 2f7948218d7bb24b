// Malformed markup cannot crash the reader or the parser: a seeded run of mutations of the markup and
// dictionary samples ends every time in success or one of the reader's messages, and builds release
// every element they made. Run under the sanitizers by the sanitize tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "panel/ui/testing/hostile_xml.h"
#include "panel/ui/markup/tests/markup_test_support.h"
#include "panel/ui/markup/xml_reader.h"
#include "platform/base/wstring.h"

namespace {

using panel_testing::MarkupTest;
using panel_testing::RecordingElement;

class MarkupFuzzTest : public MarkupTest {
 public:
  void PutFile(const std::string& name, const std::string& text) { Put(name, text); }
};

constexpr int kMutations = 100000;

// Applies one to four edits: flipped bytes, cuts, inserted markup characters, duplicated and deleted runs.
std::string Mutate(std::string text, std::mt19937& random) {
  static const char* const kInserts[] = {"<", "\"", "&", "/>", "<!--", ">", "</", "=", "&amp;", "\xF0\x9D\x84"};
  auto below = [&random](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(random() % n); };
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int e = 0; e < edits; ++e) {
    const size_t at = below(text.size() + 1);
    switch (random() % 6) {
      case 0:
        if (!text.empty()) text[below(text.size())] ^= static_cast<char>(1u << (random() % 8));
        break;
      case 1:
        text.resize(at);
        break;
      case 2:
        text.insert(at, kInserts[random() % std::size(kInserts)]);
        break;
      case 3: {
        const size_t length = std::min(below(64) + 1, text.size() - at);
        text.insert(at, text.substr(at, length));
        break;
      }
      case 4:
        text.erase(at, below(64) + 1);
        break;
      default:
        if (!text.empty()) text[below(text.size())] = "<>\"/=& \t\n!?-"[random() % 13];
        break;
    }
  }
  return text;
}

// The samples kept with the tests, and the markup of the library's sample skin; the test data also go
// into the skin the parser styles from.
std::vector<std::string> LoadSamples(MarkupFuzzTest& test) {
  std::vector<std::string> samples;
  for (const char* folder : {RV_PANEL_UI_TEST_DATA, RV_PANEL_UI_SAMPLE_SKIN}) {
    if (!std::filesystem::is_directory(folder)) continue;
    const bool testData = std::filesystem::path(folder) == RV_PANEL_UI_TEST_DATA;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".rvl" || extension == ".xml") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      samples.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (testData) test.PutFile("Skin\\" + file.filename().string(), samples.back());
    }
  }
  return samples;
}

const std::set<std::u16string> kReaderMessages = {
    u"Error opening file",          u"File is empty",
    u"File too large",              u"Could not read file",
    u"Expected start tag",          u"Error parsing element name",
    u"Expected start-tag closing",  u"Expected end-tag start",
    u"Unmatched closing tag",       u"Error while parsing attributes",
    u"Expected attribute value",    u"Error while parsing attribute string"};

TEST_F(MarkupFuzzTest, MutatedFilesEndInSuccessOrAReaderMessage) {
  const std::vector<std::string> samples = LoadSamples(*this);
  ASSERT_GE(samples.size(), 7u);
  const std::set<std::u16string>& messages = kReaderMessages;

  IRvlController* controller = Controller();
  log_.enabled = false;
  std::mt19937 random(55);
  const RECT rect = {4, 8, 300, 200};
  int succeeded = 0;
  for (int i = 0; i < kMutations; ++i) {
    const std::string mutant = Mutate(samples[random() % samples.size()], random);
    const std::u16string path = Put("Skin\\mutant.rvl", mutant);

    CXmlReader reader;
    reader.keepWhitespace = (i & 1) != 0;
    if (reader.LoadFile(path)) {
      ++succeeded;
      ASSERT_GE(reader.count, 1u);
    } else {
      ASSERT_EQ(messages.count(reader.errorText), 1u) << i << ": " << sim::Utf16ToUtf8(reader.errorText);
      ASSERT_LE(sim::WideLength(reader.errorContext), 49u) << i;
    }

    if (i % 2 == 0) {
      controller->ParseInto(path, NewHost(), nullptr);
    } else {
      RecordingElement* parent = NewHost();
      controller->ParseInto(path, parent, &rect);
      ASSERT_TRUE(parent->Children().empty()) << i;
      parent->Release();
    }
    ASSERT_EQ(RecordingElement::LiveCount(), 0) << i;
  }
  // The run reaches both sides.
  EXPECT_GT(succeeded, kMutations / 20);
  EXPECT_LT(succeeded, kMutations - kMutations / 20);
}

// Hostile files: each loads or fails with a reader message; a document nested deeper than the builder
// takes builds nothing, and one within it builds and releases every element.
TEST_F(MarkupFuzzTest, HostileFilesEndInSuccessAReaderMessageOrTheDepthRefusal) {
  const std::vector<std::string> samples = LoadSamples(*this);
  ASSERT_GE(samples.size(), 7u);
  IRvlController* controller = Controller();
  log_.enabled = false;
  std::mt19937 random(99);
  const RECT rect = {4, 8, 300, 200};
  int succeeded = 0, tooDeep = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string mutant = samples[random() % samples.size()];
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits)
      mutant = panel_testing::HostileEdit(std::move(mutant), random);
    if (random() % 2) mutant = Mutate(std::move(mutant), random);
    const std::u16string path = Put("Skin\\mutant.rvl", mutant);

    CXmlReader reader;
    reader.keepWhitespace = true;
    bool deep = false;
    if (reader.LoadFile(path)) {
      ++succeeded;
      deep = reader.count > 1 && reader.DeepestLevel(reader.count) > CRvlParser::kMaxDepth;
      tooDeep += deep;
    } else {
      ASSERT_EQ(kReaderMessages.count(reader.errorText), 1u) << i << ": " << sim::Utf16ToUtf8(reader.errorText);
    }
    RecordingElement* parent = NewHost();
    const auto* built = controller->ParseInto(path, parent, &rect);
    if (deep) {
      ASSERT_EQ(built, nullptr) << i;
    }
    ASSERT_TRUE(parent->Children().empty()) << i;
    parent->Release();
    ASSERT_EQ(RecordingElement::LiveCount(), 0) << i;
  }
  EXPECT_GT(succeeded, 100);
  EXPECT_GT(tooDeep, 10);
}

}  // namespace
