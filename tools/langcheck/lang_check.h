// The check of an installed control panel's texts: every "ml_" key that the skin's markup names needs an
// English text in the language files.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace langcheck {

struct MissingKey {
  std::string markup;  // the markup file, relative to the skin folder
  std::string key;
};

// The texts of a culture's "<install>/lang/<culture>/*.xaml" by key (UTF-8), read as the panel reads them
// in a temporary machine of their own (so not while another machine is current); a key of a later file
// replaces an earlier one's text.
std::map<std::string, std::string> LanguageTexts(const std::filesystem::path& install, const std::string& culture);

// The keys that the translated attributes (Text, Title, Tooltip, Content, ...) of
// "<install>/Skin/Sunglade/**.rvl" name without a non-empty text in "<install>/lang/en-US/*.xaml",
// in file and key order, each once per file.
std::vector<MissingKey> FindMissingEnglishKeys(const std::filesystem::path& install);

}  // namespace langcheck
