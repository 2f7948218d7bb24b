// The checks of an installed control panel's texts: every "ml_" key that the skin's markup names needs an
// English text in the language files, and in every culture a page, a section or a thing is called by one
// term wherever it is named.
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

// Two texts of one culture that name one thing in different terms.
struct NameMismatch {
  std::string culture;
  std::string where;  // the page's markup file relative to the skin folder, or "terms" for the table of things
  std::string key;
  std::string text;
  std::string otherKey;
  std::string otherText;
};

// True when `shorter` is `longer` or a shortening of it: its words stand in `longer` in the same order, a
// word of a cased script (Latin, Cyrillic, Greek) as the start of one of its words (a trailing "." marks
// the cut) or as the end of one (the head of a compound), a word of another script (Kana, Han, Hangul,
// Thai) with its letters in order within one, case aside. "Virt. speakers" shortens "Virtual speakers"; "SurroundMax" and "Surround max" shorten neither way.
bool IsShortening(const std::u16string& shorter, const std::u16string& longer);

// True when `text` says `term`: each word of `term` stands in `text` in order, a cased script's word as the
// start of a word or, from five letters on, as all but its last two letters (an inflected ending), another
// script's as it stands; case aside.
bool UsesTerm(const std::u16string& text, const std::u16string& term);

// In every culture of "<install>/lang": a page of a jack menu ("<install>/Skin/Sunglade/Menu*.rvl" items
// that name a page's window) whose item, title (its first "...Title" text) and badges (texts of "ml_Logo_"
// keys in the page, outside its sections) are not one term: the item and the title shorten one another,
// and each badge shortens the item or the title; a section (a canvas of the page other than "MainContent"
// and "WarningContent" with a switch, a "BtnEnable..." check box) whose badge does not shorten, nor is
// shortened by, the switch's label; and the keys of the table of things named in several places that do
// not agree (an effect's menu item, indicator and switch shorten one another; a speaker's name stands in
// every text that names it). A culture's missing text is the English one, as the panel shows it.
std::vector<NameMismatch> FindNameMismatches(const std::filesystem::path& install);

}  // namespace langcheck
