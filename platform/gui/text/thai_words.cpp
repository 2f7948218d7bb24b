/*
 * Finds the Thai word that a line break at a given offset would split, from a list of kept words
 * and from the libthai dictionary. ThaiWordCutAt widens the offset to the run of Thai letters
 * around it, narrows that run to the gap between neighbouring kept words, and only then asks the
 * dictionary about the gap. The word list and the dictionary are each loaded on first use and
 * shared by later calls, with a mutex around the dictionary's use.
 */
#include "platform/gui/text/thai_words.h"

#include <thai/thbrk.h>
#include <thai/thwbrk.h>

#include <algorithm>
#include <mutex>

#include "platform/base/wstring.h"

namespace sim::text {
namespace {

std::vector<std::u16string> ReadKeptWords() {
  std::vector<std::u16string> words;
  const std::string file = KeptThaiWordsFile();
  std::size_t at = 0;
  while (at < file.size()) {
    std::size_t end = file.find('\n', at);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line[0] != '#') words.push_back(sim::Utf8ToUtf16(line));
  }
  // The longest first, so that a word holding another is taken whole.
  std::sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return words;
}

const std::vector<std::u16string>& KeptWords() {
  static const std::vector<std::u16string> words = ReadKeptWords();
  return words;
}

// Where the dictionary ends words inside one run of Thai letters, as offsets into it.
std::vector<int> DictionaryBreaks(std::u16string_view run) {
  static std::mutex lock;
  static ThBrk* dictionary = th_brk_new(nullptr);
  std::vector<int> breaks(run.size() + 1);
  // Without a dictionary there are no breaks, so ThaiWordCutAt treats the whole gap as one word.
  if (!dictionary) return {};
  // Each UTF-16 unit becomes one wide character, so the offsets found are offsets into `run` too.
  // Thai letters need no surrogate pairs.
  std::wstring wide(run.begin(), run.end());
  std::lock_guard<std::mutex> hold(lock);
  const int count = th_brk_wc_find_breaks(dictionary, reinterpret_cast<const thwchar_t*>(wide.c_str()), breaks.data(),
                                          breaks.size());
  breaks.resize(static_cast<std::size_t>(std::max(count, 0)));
  return breaks;
}

}  // namespace

bool IsThai(char16_t c) { return c >= 0x0E01 && c <= 0x0E5B; }

std::vector<std::pair<std::size_t, std::size_t>> KeptThaiWordsIn(std::u16string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    for (const std::u16string& word : KeptWords())
      if (text.substr(i, word.size()) == word) {
        length = word.size();
        break;
      }
    if (length) {
      found.emplace_back(i, i + length);
      // Going on behind the match keeps the ranges in order and free of overlaps.
      i += length;
    } else {
      ++i;
    }
  }
  return found;
}

std::u16string ThaiWordCutAt(std::u16string_view text, std::size_t at) {
  if (at == 0 || at >= text.size()) return {};
  if (!IsThai(text[at - 1]) || !IsThai(text[at])) return {};
  std::size_t begin = at, end = at;
  while (begin > 0 && IsThai(text[begin - 1])) --begin;
  while (end < text.size() && IsThai(text[end])) ++end;
  // A kept word is one word, and the dictionary segments what lies between such words.
  for (const auto& [wordBegin, wordEnd] : KeptThaiWordsIn(text)) {
    if (wordBegin < at && at < wordEnd) return std::u16string(text.substr(wordBegin, wordEnd - wordBegin));
    if (wordEnd <= at) begin = std::max(begin, wordEnd);
    if (wordBegin >= at) end = std::min(end, wordBegin);
  }
  // A kept word starts or ends exactly at `at`, so nothing is cut.
  if (begin == at || end == at) return {};
  const std::vector<int> breaks = DictionaryBreaks(text.substr(begin, end - begin));
  const int offset = static_cast<int>(at - begin);
  if (std::find(breaks.begin(), breaks.end(), offset) != breaks.end()) return {};
  // The nearest breaks around the offset bound the word: with breaks 3 and 7 in a gap of 9 units,
  // offset 5 gives units 3 to 7. Without a break on one side, the gap's edge serves.
  int from = 0, to = static_cast<int>(end - begin);
  for (int b : breaks) {
    if (b < offset) from = std::max(from, b);
    if (b > offset) to = std::min(to, b);
  }
  return std::u16string(text.substr(begin + static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
}

}  // namespace sim::text
