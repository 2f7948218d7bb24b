// The check of an installed control panel's texts: every "ml_" key that the skin's markup names needs an
// English text in the language files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace langcheck {

struct MissingKey {
  std::string markup;  // the markup file, relative to the skin folder
  std::string key;
};

// The keys that the translated attributes (Text, Title, Tooltip, Content, ...) of
// "<install>/Skin/Sunglade/**.rvl" name without a non-empty text in "<install>/lang/en-US/*.xaml",
// in file and key order, each once per file.
std::vector<MissingKey> FindMissingEnglishKeys(const std::filesystem::path& install);

}  // namespace langcheck
