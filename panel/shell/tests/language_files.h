// Language files on the test machine: a "common.xaml" or any other file of a culture below the module
// folder's "lang".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "panel/shell/tests/shell_test_support.h"

namespace shell_test {

inline constexpr char16_t kLangFolder[] = u"C:\\Program Files\\lang\\";

// A file whose root holds one "sys:String" per pair (key, text).
inline std::string LanguageXml(const std::vector<std::pair<std::string, std::string>>& strings) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<ResourceDictionary xmlns:x=\"urn:tessary-lang\" xmlns:sys=\"urn:tessary-lang\">\n";
  for (const auto& [key, text] : strings) xml += "  <sys:String x:Key=\"" + key + "\">" + text + "</sys:String>\n";
  return xml + "</ResourceDictionary>\n";
}

inline void PutLanguageFile(const std::u16string& culture, const std::u16string& file, const std::string& bytes) {
  const std::u16string folder = kLangFolder + culture + u"\\";
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  WriteBytes(folder + file, bytes);
}

// English with the start-up's texts.
inline void PutEnglishStartUpTexts() {
  PutLanguageFile(u"en-US", u"common.xaml",
                  LanguageXml({{"LanguageName", "en-US"},
                               {"LanguageDescription", "English"},
                               {"ml_Main_Info", "Information"},
                               {"ml_Main_DeviceNotExist", "No audio device was found."},
                               {"ml_Main_ExternalPowerNotPresent", "Connect the external power."}}));
}

}  // namespace shell_test
