// Test fixture for profile documents: a fresh machine with files on its drive C:, a listener that records
// what the parser calls, and elements that record when they end.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "panel/profiles/profile_parser.h"
#include "panel/ui/testing/panel_files.h"
#include "platform/base/wstring.h"

namespace profiles_testing {

// Logs "end <name> <depth>" to the listener's event list when the parser completes it.
class RecordingElement : public CProfileObject {
 public:
  explicit RecordingElement(std::vector<std::string>* events) : events_(events) {}
  int OnElementEnd() override {
    events_->push_back("end " + sim::Utf16ToUtf8(GetName()) + " " + std::to_string(GetDepth()));
    return 0;
  }

 private:
  std::vector<std::string>* events_;
};

class RecordingListener : public IProfileParserListener {
 public:
  ~RecordingListener() {
    if (root) root->Release();
  }
  IXmlObject* CreateElement(const std::u16string& name) override {
    events.push_back("create " + sim::Utf16ToUtf8(name));
    return new RecordingElement(&events);
  }
  void OnParsed(IXmlObject* parsed) override {
    events.push_back("parsed");
    if (root) root->Release();
    root = parsed;
  }
  void OnError(const std::u16string& message) override {
    events.push_back("error");
    errors.push_back(message);
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& event : events) n += event.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  std::vector<std::string> events;
  std::vector<std::u16string> errors;
  IXmlObject* root = nullptr;
};

class ProfileFilesTest : public panel_testing::PanelFilesTest {
 protected:
  std::filesystem::path Host(const std::u16string& drivePath) const {
    std::string relative = sim::Utf16ToUtf8(drivePath.substr(3));  // after "C:\"
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    return machine_->Root() / "C" / relative;
  }
  // The bytes of a file on drive C:, or "<missing>".
  std::string Read(const std::u16string& drivePath) const {
    std::ifstream in(Host(drivePath), std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::u16string& drivePath) const { return std::filesystem::exists(Host(drivePath)); }
};

// A file of the source tree's test data.
inline std::string TestData(const std::string& name) {
  std::ifstream in(std::string(RV_PANEL_PROFILES_TEST_DATA) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace profiles_testing
