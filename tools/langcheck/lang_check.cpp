#include "tools/langcheck/lang_check.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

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

std::string DecodeReferences(const std::string& text) {
  static const std::pair<const char*, char> kReferences[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool decoded = false;
    for (const auto& [reference, c] : kReferences)
      if (text.compare(i, std::strlen(reference), reference) == 0) {
        out += c;
        i += std::strlen(reference) - 1;
        decoded = true;
        break;
      }
    if (!decoded) out += text[i];
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> LanguageTexts(const std::filesystem::path& install, const std::string& culture) {
  std::map<std::string, std::string> texts;
  const std::regex text(R"re(<sys:String\s+x:Key="([^"]+)"\s*>([^<]+)</sys:String>)re");
  for (const auto& file : FilesWithExtension(install / "lang" / culture, ".xaml", false)) {
    const std::string xml = ReadAll(file);
    for (std::sregex_iterator it(xml.begin(), xml.end(), text), end; it != end; ++it)
      texts[(*it)[1]] = DecodeReferences((*it)[2]);
  }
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
