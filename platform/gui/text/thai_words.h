// Thai words in a text: where the Thai dictionary ends its words, and the loanwords our texts use that
// it does not know (it splits them into syllables), which a line keeps whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim::text {

bool IsThai(char16_t c);

// Each kept word's occurrences in `text`: [begin, end) in UTF-16 units.
std::vector<std::pair<std::size_t, std::size_t>> KeptThaiWordsIn(std::u16string_view text);

// The word that a line starting at unit `at` of `text` cuts, if any: a kept word, or a word of the
// dictionary inside a run of Thai letters. Empty when `at` is between words.
std::u16string ThaiWordCutAt(std::u16string_view text, std::size_t at);

// The word list's text (made from the list kept beside the language files).
const char* KeptThaiWordsFile();

}  // namespace sim::text
