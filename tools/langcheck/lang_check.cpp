/*
 * Checks an installed panel's texts in two ways: markup keys that lack an English text, and names
 * that call one thing by different terms. Both checks get their texts from LanguageTexts, which
 * sets and then clears the current machine, so its calls must not overlap. The name check turns
 * markup into flat element lists with parent indexes, reduces these to the keys that name each
 * page and section, and compares the texts behind the keys culture by culture. Files, cultures and
 * keys are visited in sorted order, which keeps the report stable between runs.
 */
#include "tools/langcheck/lang_check.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string_view>

#include "panel/profiles/language_file.h"
#include "platform/base/wstring.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/process.h"

namespace langcheck {
namespace {

// A file that cannot be opened gives an empty string, because the iterator of a failed stream
// equals the end iterator at once. Binary mode keeps the bytes as they are on disk.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The extension is compared exactly, with its dot and its case, so ".xaml" does not take "A.XAML".
std::vector<std::filesystem::path> FilesWithExtension(const std::filesystem::path& folder, const std::string& extension,
                                                      bool recursive) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // The iterators below throw when a folder is absent; this test turns that case into an empty
  // list.
  if (!std::filesystem::is_directory(folder, error)) return files;
  auto take = [&](const std::filesystem::directory_entry& entry) {
    if (entry.is_regular_file() && entry.path().extension() == extension) files.push_back(entry.path());
  };
  if (recursive) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) take(entry);
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) take(entry);
  }
  // Directory iteration has no fixed order. Sorting fixes the order of the reports and also which
  // of two menu items for one page PagesOfMenus keeps.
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
  // A file that cannot be copied is reported and left out, and the remaining files are still read.
  // The result may therefore be partial, and the caller gets no other sign of it.
  for (const auto& file : FilesWithExtension(install / "lang" / culture, ".xaml", false))
    if (!std::filesystem::copy_file(file, folder / file.filename(), error))
      std::fprintf(stderr, "langcheck: cannot read %s: %s\n", file.c_str(), error.message().c_str());
  // The machine is made current before the process is created and stays so while the files are
  // read. It is cleared again before return, because the unique_ptr destroys the machine there and
  // the current pointer would otherwise dangle.
  sim::SetCurrentMachineDirectory(machine.get());
  PEPROCESS process = sim::CreateUserProcess("langcheck");
  {
    // The inner block ends this scope before EndUserProcess is called, so the process is no longer
    // entered when it is ended.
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
    // Group 1 is the key without its quotes. The set drops repeats within a file and sorts the
    // keys, so a key used in two files is listed once for each. The search covers the whole file
    // text, including markup comments.
    for (std::sregex_iterator it(markup.begin(), markup.end(), key), end; it != end; ++it) named.insert((*it)[1]);
    // The test is for the presence of the key, not for the length of its text: an empty text
    // counts as missing when the panel's reader returns no entry for it.
    for (const std::string& k : named)
      if (!english.count(k)) missing.push_back({std::filesystem::relative(file, skin).generic_string(), k});
  }
  return missing;
}

namespace {

// ---- Words and their comparison ----

// Letters compared without case: Latin-1 and Latin Extended-A, Greek and Cyrillic.
char16_t Folded(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  // U+00D7 is the multiplication sign, which sits among the capitals without being a letter;
  // adding 0x20 would turn it into the division sign.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  // This must come before the block below, where the even code U+0130 would go up by one to the
  // dotless i, U+0131, and no longer match a plain "i".
  if (c == 0x130) return u'i';
  if (c >= 0x100 && c <= 0x17F && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Pairs in this block alternate upper, lower, but from U+0139 to U+0148 and U+0179 on they start odd.
    const bool oddFirst = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    // In an even-first run U+0100 is even and becomes U+0101, while U+0101 stays. In an odd-first
    // run U+0139 becomes U+013A, and U+013A stays.
    return static_cast<char16_t>((c % 2 == 0) != oddFirst ? c + 1 : c);
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
  // These capitals lie 0x50 below their small letters, unlike the main alphabet's 0x20: U+0401
  // becomes U+0451.
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
  return c;
}

// Scripts whose words stand between spaces and shorten by their start.
bool IsCasedLetter(char16_t c) { return c < 0x0590; }

// The full stop is deliberately absent from the set: it stays on its word as the cut mark that
// IsShortening looks for. Hyphens and apostrophes do split, so "Anti-bruit" is two words.
bool IsSeparator(char16_t c) {
  static constexpr std::u16string_view kSeparators = u" \t\r\n/,;:()[]\"'\u00A0\u2013\u2014\u2019\u3000\u3001\u30FB-";
  return kSeparators.find(c) != std::u16string_view::npos;
}

std::vector<std::u16string> WordsOf(const std::u16string& text) {
  // The last element is the word being built, so the list must never be empty inside the loop. A
  // separator opens a new word only if the last one has letters, so "Centre / caisson" gives two
  // words and no empty ones between them.
  std::vector<std::u16string> words(1);
  for (char16_t c : text) {
    if (IsSeparator(c)) {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back() += Folded(c);
    }
  }
  // Drops the word left open by a trailing separator, or by a text without words, which then gives
  // an empty list.
  if (words.back().empty()) words.pop_back();
  return words;
}

// One letter of another script makes the whole word uncased. An empty word counts as cased, as
// all_of holds for an empty range.
bool IsCasedWord(const std::u16string& word) {
  return std::all_of(word.begin(), word.end(), IsCasedLetter);
}

// Takes off one final stop, so "virt." becomes "virt" and a lone "." becomes empty.
std::u16string WithoutCutMark(std::u16string word) {
  if (!word.empty() && word.back() == u'.') word.pop_back();
  return word;
}

// Takes each letter at its first chance, which is enough to find a subsequence if there is one. An
// empty part is found in anything, so callers must rule it out first.
bool IsSubsequence(const std::u16string& part, const std::u16string& whole) {
  size_t at = 0;
  for (char16_t c : whole)
    if (at < part.size() && part[at] == c) ++at;
  return at == part.size();
}

// Each of `words` matched, in order, to its own word of `in`.
template <typename Match>
bool MatchInOrder(const std::vector<std::u16string>& words, const std::vector<std::u16string>& in, Match match) {
  // Each word takes the earliest partner that fits. That leaves the most words for the rest, so no
  // backtracking is needed.
  size_t at = 0;
  for (const std::u16string& word : words) {
    while (at < in.size() && !match(word, in[at])) ++at;
    if (at == in.size()) return false;
    // Steps past the partner, so two words cannot share one: "Surround max" fails against
    // "SurroundMax" because "max" finds nothing left.
    ++at;
  }
  // Without this, a text with no words would match everything, and an empty text would pass as a
  // shortening of any name.
  return !words.empty();
}

}  // namespace

bool IsShortening(const std::u16string& shorter, const std::u16string& longer) {
  return MatchInOrder(WordsOf(shorter), WordsOf(longer), [](const std::u16string& part, const std::u16string& word) {
    // The stop is removed for comparing, but `part` keeps it, because a word marked as cut may
    // match as a start and not as an end.
    const std::u16string cut = WithoutCutMark(part);
    if (cut.empty()) return false;
    if (!IsCasedWord(cut)) return IsSubsequence(cut, WithoutCutMark(word));
    // "virt" equals the first 4 letters of "virtual". A `cut` longer than `word` fails, since
    // compare stops at the end of `word`. For the end of a compound, "lautstärke" has 10 letters
    // and "kopfhörerlautstärke" 19, so the comparison below starts at 9.
    if (word.compare(0, cut.size(), cut) == 0) return true;
    // The head of a compound: "Lautstärke" of "Kopfhörerlautstärke".
    return part.back() != u'.' && word.size() > cut.size() && word.compare(word.size() - cut.size(), cut.size(), cut) == 0;
  });
}

// The term's words are looked for in the text, so the text may hold more words than the term but
// not fewer.
bool UsesTerm(const std::u16string& text, const std::u16string& term) {
  return MatchInOrder(WordsOf(term), WordsOf(text), [](const std::u16string& part, const std::u16string& word) {
    // These scripts may write several words without a space, so the term may stand anywhere inside
    // a run of letters, but unbroken, which is stricter than the subsequence that IsShortening
    // accepts.
    if (!IsCasedWord(part)) return word.find(part) != std::u16string::npos;
    if (word.compare(0, part.size(), part) == 0) return true;
    // "centre" has 6 letters, so its first 4, "cent", are compared and fit "centrale". The limit
    // of 5 keeps at least 3 letters in the comparison.
    return part.size() >= 5 && word.compare(0, part.size() - 2, part, 0, part.size() - 2) == 0;
  });
}

namespace {

// ---- The skin's markup ----

struct Element {
  std::string tag;
  std::map<std::string, std::string> attributes;
  // An index into the list that ElementsOf returns, so it stays valid as the vector grows. It is
  // smaller than the element's own index, and -1 marks an element outside all others.
  int parent = -1;
};

// An absent attribute and an empty one look the same to callers.
std::string Attribute(const Element& element, const std::string& name) {
  const auto found = element.attributes.find(name);
  return found == element.attributes.end() ? std::string() : found->second;
}

// An absent or non-numeric value reads as 0, so elements without a position compare as if placed
// at the origin.
int Number(const Element& element, const std::string& name) {
  return std::atoi(Attribute(element, name).c_str());
}

// The elements of a markup file in document order, each with its parent; comments and declarations skipped.
std::vector<Element> ElementsOf(const std::string& markup) {
  // Matches double-quoted values. Names may contain dots and colons, so "x:Key" and
  // "Tooltip.Check" come out whole.
  static const std::regex attribute(R"re(([A-Za-z_][\w.:]*)\s*=\s*"([^"]*)")re");
  std::vector<Element> elements;
  // Indexes of the elements not yet closed, innermost last; its back is the parent of the next
  // element.
  std::vector<int> open;
  size_t at = 0;
  while ((at = markup.find('<', at)) != std::string::npos) {
    if (markup.compare(at, 4, "<!--") == 0) {
      // Jumping to the end mark keeps tags inside the comment out of the list. A comment that
      // never ends stops the scan, and the elements found so far are returned.
      at = markup.find("-->", at);
      if (at == std::string::npos) break;
      continue;
    }
    const size_t end = markup.find('>', at);
    if (end == std::string::npos) break;
    const std::string tag = markup.substr(at + 1, end - at - 1);
    at = end + 1;
    if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
    if (tag[0] == '/') {
      // The closing tag's name is not compared, so parents are right for properly nested markup. A
      // surplus closing tag is ignored.
      if (!open.empty()) open.pop_back();
      continue;
    }
    Element element;
    // The slash is among the stops so that "Label/" gives "Label".
    element.tag = tag.substr(0, tag.find_first_of(" \t\r\n/"));
    element.parent = open.empty() ? -1 : open.back();
    for (std::sregex_iterator it(tag.begin(), tag.end(), attribute), last; it != last; ++it)
      element.attributes[(*it)[1]] = (*it)[2];
    elements.push_back(std::move(element));
    // Runs after push_back, so size() - 1 is this element's own index. A self-closing tag is not
    // opened, which makes the next element its sibling, not its child.
    if (tag.back() != '/') open.push_back(static_cast<int>(elements.size()) - 1);
  }
  return elements;
}

bool IsSwitch(const Element& element) {
  return element.tag == "CheckBox" && Attribute(element, "Name").rfind("BtnEnable", 0) == 0;
}

// The key of a switch's label: its own text, else the text block that starts on its row right of it.
std::string SwitchLabel(const std::vector<Element>& elements, int index) {
  const Element& box = elements[index];
  // A text block counts as on the same row when the tops differ by at most 4. With a box at Left
  // 16, Top 8, Width 60, a block at Left 84, Top 10 fits: 84 >= 76 and the tops differ by 2. The
  // first fit in document order wins, and no fit gives an empty key.
  if (!Attribute(box, "Text").empty()) return Attribute(box, "Text");
  for (const Element& element : elements)
    if (element.parent == box.parent && element.tag == "TextBlock" &&
        std::abs(Number(element, "Top") - Number(box, "Top")) <= 4 &&
        Number(element, "Left") >= Number(box, "Left") + Number(box, "Width"))
      return Attribute(element, "Text");
  return std::string();
}

// Canvases of a page that hold what the whole page shows, not a section of it.
bool IsPageContent(const std::vector<Element>& elements, int index) {
  // Covers the root, index 0, and -1 for no parent. Climbing parents therefore always ends here,
  // and `index` is a valid position below this line.
  if (index <= 0) return true;
  const std::string name = Attribute(elements[index], "Name");
  return name == "MainContent" || name == "WarningContent";
}

// A badge beside a check box is that box's label, not a name.
bool LabelsCheckBox(const std::vector<Element>& elements, const Element& badge) {
  for (const Element& element : elements)
    if (element.parent == badge.parent && element.tag == "CheckBox" && !IsSwitch(element) &&
        std::abs(Number(element, "Top") - Number(badge, "Top")) <= 4) {
      // With a box at Left 16, Width 24 and a badge at Left 44, the gap is 44 - 16 - 24 = 4,
      // within 0 to 12. Section switches are passed over above, so a badge beside one still names
      // its section.
      const int gap = Number(badge, "Left") - Number(element, "Left") - Number(element, "Width");
      if (gap >= 0 && gap <= 12) return true;
    }
  return false;
}

// Holds keys, not texts, so one list of pages serves every culture.
struct PageNames {
  std::string markup;
  std::string item;   // the jack menu item's key
  std::string title;  // may be empty
  std::vector<std::string> badges;
  std::vector<std::pair<std::string, std::string>> sections;  // a section switch's label and a badge of it
};

// Every page that a jack menu offers, with the keys of what names it.
std::vector<PageNames> PagesOfMenus(const std::filesystem::path& skin) {
  // Links a menu item to its page: the item's Name equals the Name of the page's root element. The
  // map is filled in a pass of its own, as a page may sort before the menu that offers it. Of two
  // items with one Name, emplace keeps the first.
  std::map<std::string, std::string> itemOfPage;
  for (const auto& file : FilesWithExtension(skin, ".rvl", true))
    if (file.filename().string().rfind("Menu", 0) == 0)
      for (const Element& element : ElementsOf(ReadAll(file)))
        if (element.tag == "SkinMenuItem") itemOfPage.emplace(Attribute(element, "Name"), Attribute(element, "Content"));

  std::vector<PageNames> pages;
  for (const auto& file : FilesWithExtension(skin, ".rvl", true)) {
    const std::vector<Element> elements = ElementsOf(ReadAll(file));
    // The root is read as elements[0] next, so a file without elements has to be skipped here.
    if (elements.empty()) continue;
    const auto item = itemOfPage.find(Attribute(elements[0], "Name"));
    if (item == itemOfPage.end()) continue;
    PageNames page{std::filesystem::relative(file, skin).generic_string(), item->second, {}, {}, {}};
    for (size_t i = 0; i < elements.size(); ++i) {
      const std::string text = Attribute(elements[i], "Text");
      // The size test keeps size() - 5 from wrapping round on short texts. The first block that
      // fits gives the title, so later ones are ignored.
      if (page.title.empty() && elements[i].tag == "TextBlock" && text.size() > 5 &&
          text.compare(text.size() - 5, 5, "Title") == 0)
        page.title = text;
      if (text.rfind("ml_Logo_", 0) != 0 || LabelsCheckBox(elements, elements[i])) continue;
      // The innermost section around the badge names it; outside every section the page does.
      int section = elements[i].parent;
      std::string label;
      // Climbs from the badge towards the root until an element directly holds a switch with a
      // label. A plain canvas inside a section is passed over, so a badge in it still reaches that
      // section.
      for (; !IsPageContent(elements, section); section = elements[section].parent) {
        for (size_t j = 0; j < elements.size() && label.empty(); ++j)
          if (elements[j].parent == section && IsSwitch(elements[j])) label = SwitchLabel(elements, static_cast<int>(j));
        if (!label.empty()) break;
      }
      if (label.empty()) page.badges.push_back(text);
      else page.sections.emplace_back(label, text);
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

// ---- Things named in several places ----

// An effect is called by one name in its menu item, its indicator on the status panel and its switch.
const std::vector<std::vector<std::string>> kEffectNames = {
    {"ml_Jack_AEC", "ml_Status_AEC"},
    {"ml_Jack_BeamForming", "ml_Status_BF"},
    {"ml_Jack_ENC", "ml_Status_ENC"},
    {"ml_Jack_EQ", "ml_Status_EQ", "ml_EQ_Enable"},
    {"ml_Jack_EM", "ml_Status_EM"},
    {"ml_Jack_Virtual", "ml_Status_VSS"},
    {"ml_Jack_FlexBass", "ml_Status_FB", "ml_FlexBass_Switch"},
    {"ml_Jack_VexoSurroundSpeakers", "ml_Status_VES"},
    {"ml_Jack_VexoSurroundHeadPhone", "ml_Status_VEH"},
    {"ml_Jack_SurroundMax", "ml_Status_SMX"},
    {"ml_Jack_DolbyHPVS", "ml_Status_DS"},
    {"ml_Jack_DolbyPLIIx", "ml_Status_PLIIX"},
    {"ml_Jack_DolbyPCEEv4", "ml_Status_PCEEv4"},
    {"ml_Jack_DTSSS", "ml_Status_SS"},
    {"ml_Jack_DTSNeoPC", "ml_Status_NeoPC"},
    {"ml_Jack_DTSUltraPCII", "ml_Status_UltraPCII"},
    {"ml_Karaoke_KeyShift", "ml_Status_KS"},
    {"ml_Karaoke_Vocal", "ml_Status_VF"},
    {"ml_MicKaraoke_Echo", "ml_Status_SF"},
    {"ml_MicKaraoke_Voice", "ml_Status_MV"},
};

// The centre and the subwoofer are called by one word wherever a text names them: the first key's text is
// that word. (Front, side and back are parts of a word in some scripts: "左前" is front left.)
const std::vector<std::vector<std::string>> kSpeakerTerms = {
    {"ml_Setting_ImgWoofer", "ml_Virtual_W", "ml_Virtual_W_Tip", "ml_FlexBass_Woofer", "ml_Vol_Woofer",
     "ml_Vol_CenterWoofer", "ml_Setting_WooferCenterSwap", "ml_FlexBass_Small"},
    {"ml_Setting_ImgCenter", "ml_Virtual_C", "ml_Virtual_C_Tip", "ml_Vol_Center", "ml_Vol_CenterWoofer",
     "ml_Setting_WooferCenterSwap", "ml_FlexBass_Center"},
};

std::vector<std::string> Cultures(const std::filesystem::path& install) {
  std::vector<std::string> cultures;
  std::error_code error;
  // With the error code, a "lang" folder that cannot be opened gives an empty list instead of an
  // exception, and the name check then finds nothing.
  for (const auto& entry : std::filesystem::directory_iterator(install / "lang", error))
    if (entry.is_directory()) cultures.push_back(entry.path().filename().string());
  std::sort(cultures.begin(), cultures.end());
  return cultures;
}

}  // namespace

std::vector<NameMismatch> FindNameMismatches(const std::filesystem::path& install) {
  const std::vector<PageNames> pages = PagesOfMenus(install / "Skin" / "Sunglade");
  const std::map<std::string, std::string> english = LanguageTexts(install, "en-US");
  std::vector<NameMismatch> mismatches;
  for (const std::string& culture : Cultures(install)) {
    std::map<std::string, std::string> texts = LanguageTexts(install, culture);
    // emplace adds absent keys and leaves present ones alone, so a culture's own text wins over
    // the English one.
    for (const auto& [key, text] : english) texts.emplace(key, text);
    const auto textOf = [&](const std::string& key) {
      const auto found = texts.find(key);
      // A key without any text stands for itself, so a report shows the bare key and not an empty
      // string.
      return sim::Utf8ToUtf16(found == texts.end() ? key : found->second);
    };
    const auto report = [&](const std::string& where, const std::string& key, const std::string& otherKey) {
      mismatches.push_back({culture, where, key, sim::Utf16ToUtf8(textOf(key)), otherKey, sim::Utf16ToUtf8(textOf(otherKey))});
    };
    // Either text may be the shorter, as neither a menu item nor a title is fixed as the full
    // form.
    const auto related = [&](const std::string& a, const std::string& b) {
      return IsShortening(textOf(a), textOf(b)) || IsShortening(textOf(b), textOf(a));
    };
    for (const PageNames& page : pages) {
      if (!page.title.empty() && !related(page.item, page.title)) report(page.markup, page.item, page.title);
      // Tested in one direction: "Bass" may stand for "Bass management", but a badge longer than
      // both the item and the title is reported. The report names the title if the page has one,
      // else the item.
      for (const std::string& badge : page.badges)
        if (!IsShortening(textOf(badge), textOf(page.item)) &&
            (page.title.empty() || !IsShortening(textOf(badge), textOf(page.title))))
          report(page.markup, badge, page.title.empty() ? page.item : page.title);
      for (const auto& [label, badge] : page.sections)
        if (!related(badge, label)) report(page.markup, badge, label);
    }
    // Of the table, the keys this skin has.
    const auto known = [&](const std::string& a, const std::string& b) { return english.count(a) && english.count(b); };
    // Each name is compared with the first of its group, not with the others, so one deviating
    // name gives one report. If the first itself deviates, every other name of the group is
    // reported against it.
    for (const auto& group : kEffectNames)
      for (size_t i = 1; i < group.size(); ++i)
        if (known(group[i], group[0]) && !related(group[i], group[0])) report("terms", group[i], group[0]);
    // Tested in one direction, since these texts may say more than the speaker's name, as "Centre
    // / caisson de basses" does.
    for (const auto& group : kSpeakerTerms)
      for (size_t i = 1; i < group.size(); ++i)
        if (known(group[i], group[0]) && !UsesTerm(textOf(group[i]), textOf(group[0])))
          report("terms", group[i], group[0]);
  }
  return mismatches;
}

}  // namespace langcheck
