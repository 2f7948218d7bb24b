#include "tools/langcheck/lang_check.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>

#include "panel/profiles/language_file.h"
#include "platform/base/wstring.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/process.h"

namespace langcheck {
namespace {

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> FilesWithExtension(const std::filesystem::path& folder, const std::string& extension,
                                                      bool recursive) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return files;
  auto take = [&](const std::filesystem::directory_entry& entry) {
    if (entry.is_regular_file() && entry.path().extension() == extension) files.push_back(entry.path());
  };
  if (recursive) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) take(entry);
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) take(entry);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::map<std::string, std::string> LanguageTexts(const std::filesystem::path& install, const std::string& culture) {
  std::map<std::string, std::string> texts;
  // The panel's reader reads the files of a machine: the culture's folder goes into one of its own.
  std::unique_ptr<sim::MachineDirectory> machine = sim::MachineDirectory::CreateTemporary();
  if (!machine) {
    std::fprintf(stderr, "langcheck: cannot make a machine to read the language files in\n");
    return texts;
  }
  const std::filesystem::path folder = machine->DriveRoot('C') / "lang" / culture;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const auto& file : FilesWithExtension(install / "lang" / culture, ".xaml", false))
    if (!std::filesystem::copy_file(file, folder / file.filename(), error))
      std::fprintf(stderr, "langcheck: cannot read %s: %s\n", file.c_str(), error.message().c_str());
  sim::SetCurrentMachineDirectory(machine.get());
  PEPROCESS process = sim::CreateUserProcess("langcheck");
  {
    sim::ProcessScope scope(process);
    for (const auto& [key, text] : ReadLanguageFolder(u"C:\\lang\\" + sim::Utf8ToUtf16(culture) + u"\\"))
      texts[sim::Utf16ToUtf8(key)] = sim::Utf16ToUtf8(text);
  }
  sim::EndUserProcess(process);
  sim::SetCurrentMachineDirectory(nullptr);
  return texts;
}

std::vector<MissingKey> FindMissingEnglishKeys(const std::filesystem::path& install) {
  const std::map<std::string, std::string> english = LanguageTexts(install, "en-US");

  std::vector<MissingKey> missing;
  const std::filesystem::path skin = install / "Skin" / "Sunglade";
  // Only the attributes the markup translates: an element's Name may look like a key without being one.
  const std::regex key(R"re(\b(?:Text|Title|ToolTip|Tooltip|Tooltip\.Check|Content|InputHintText)\s*=\s*"(ml_[A-Za-z0-9_]+)")re");
  for (const auto& file : FilesWithExtension(skin, ".rvl", true)) {
    const std::string markup = ReadAll(file);
    std::set<std::string> named;
    for (std::sregex_iterator it(markup.begin(), markup.end(), key), end; it != end; ++it) named.insert((*it)[1]);
    for (const std::string& k : named)
      if (!english.count(k)) missing.push_back({std::filesystem::relative(file, skin).generic_string(), k});
  }
  return missing;
}

}  // namespace langcheck
