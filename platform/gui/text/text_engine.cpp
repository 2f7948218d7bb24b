#include "platform/gui/text/text_engine.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/base/fault.h"
#include "platform/gui/text/face_cache.h"
#include "platform/gui/text/glyph_masks.h"
#include "platform/gui/text/thai_words.h"
#include "platform/machine/machine_directory.h"

namespace sim::text {
namespace {

// DejaVu for Latin, Greek and Cyrillic; the CJK collection and Loma take the scripts DejaVu lacks, through
// fontconfig's fallback order.
constexpr const char* kFaceFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",      "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",  "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",     "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
    "/usr/share/fonts/opentype/tlwg/Loma.otf",              "/usr/share/fonts/opentype/tlwg/Loma-Bold.otf"};
constexpr const char* kFamilies[] = {"DejaVu Sans",      "DejaVu Sans Mono", "DejaVu Serif",     "Noto Sans CJK JP",
                                     "Noto Sans CJK KR", "Noto Sans CJK SC", "Noto Sans CJK TC", "Loma"};

// Fixed rendering options, and an oblique made from the upright face (the core set has no italics).
constexpr const char* kConfiguration = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <match target="pattern">
    <edit name="antialias" mode="assign"><bool>true</bool></edit>
    <edit name="hinting" mode="assign"><bool>false</bool></edit>
    <edit name="hintstyle" mode="assign"><const>hintnone</const></edit>
    <edit name="autohint" mode="assign"><bool>false</bool></edit>
    <edit name="rgba" mode="assign"><const>none</const></edit>
    <edit name="lcdfilter" mode="assign"><const>lcdnone</const></edit>
    <edit name="embeddedbitmap" mode="assign"><bool>false</bool></edit>
    <edit name="dpi" mode="assign"><double>96</double></edit>
  </match>
  <match target="font">
    <test name="slant" compare="eq"><const>roman</const></test>
    <test target="pattern" name="slant" compare="not_eq"><const>roman</const></test>
    <edit name="matrix" mode="assign">
      <times><name>matrix</name><matrix><double>1</double><double>0.2</double><double>0</double><double>1</double></matrix></times>
    </edit>
    <edit name="slant" mode="assign"><const>oblique</const></edit>
  </match>
</fontconfig>
)";

struct Engine {
  std::recursive_mutex lock;
  // Shaped texts by font, options and text: panels draw the same labels on every repaint.
  std::unordered_map<std::string, std::shared_ptr<const void>> shaped;
  // Null until the first text is measured or drawn: a program that draws none reads no font.
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  std::string language = "en-US";
  GlyphMasks glyphMasks;
};

Engine& TheEngine() {
  static Engine* engine = new Engine;
  return *engine;
}

// The faces, from the machine's cache of them when a machine is set (scanning them costs a start more
// than the rest of the configuration).
void AddFaces(FcConfig* config) {
  MachineDirectory* machine = CurrentMachineDirectoryIfAny();
  if (!machine) return AddScannedFaces(config, kFaceFiles);
  const FaceLoad load = AddCachedFaces(config, kFaceFiles, machine->FontCacheDir());
  if (!load.problem.empty())
    machine->NoteWarning(load.problem + "; the face files are scanned at each start until it can be written");
}

// The font configuration, made on first use (under the engine's lock).
PangoContext* Context(Engine& e) {
  if (e.context) return e.context;
  FcConfig* config = FcConfigCreate();
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kConfiguration), FcTrue))
    sim::ReportFault("text", "the font configuration does not parse");
  // As the process's configuration, which spares Pango reading the host's in the background and is the one
  // a font map without its own uses (giving the map its own would clear the map and start its fontconfig
  // thread once more).
  FcConfigSetCurrent(config);
  AddFaces(config);
  FcConfigSetRescanInterval(config, 0);
  e.fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  FcConfigDestroy(config);  // the process's current configuration holds its own reference
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(e.fontMap), 96);
  e.context = pango_font_map_create_context(e.fontMap);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
  pango_cairo_context_set_font_options(e.context, options);
  cairo_font_options_destroy(options);
  pango_cairo_context_set_resolution(e.context, 96);
  // Fractional pen positions, so that a prefix measures where it is drawn.
  pango_context_set_round_glyph_positions(e.context, FALSE);
  pango_context_set_language(e.context, pango_language_from_string(e.language.c_str()));
  return e.context;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The CJK collection's face whose forms of the Han characters are the language's own; null for a
// language that does not write them.
const char* HanFamilyOf(std::string_view language) {
  if (language.rfind("zh-TW", 0) == 0 || language.rfind("zh-HK", 0) == 0) return "Noto Sans CJK TC";
  if (language.rfind("zh", 0) == 0) return "Noto Sans CJK SC";
  if (language.rfind("ko", 0) == 0) return "Noto Sans CJK KR";
  if (language.rfind("ja", 0) == 0) return "Noto Sans CJK JP";
  return nullptr;
}

// The face's family, then the face that draws the language's Han characters ahead of the fallback order.
std::string FamilyList(const Engine& e, const FontSpec& font) {
  std::string families = ResolveFamily(font.face);
  if (const char* han = HanFamilyOf(e.language)) families += std::string(",") + han;
  return families;
}

PangoFontDescription* Describe(const Engine& e, const FontSpec& font) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, FamilyList(e, font).c_str());
  pango_font_description_set_absolute_size(d, std::max(font.pixelSize, 0.01) * PANGO_SCALE);
  pango_font_description_set_weight(d, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

// UTF-8 of UTF-16 text, with the byte offset of every unit; an unpaired surrogate becomes U+FFFD. Before
// each unit of `breakBefore` (sorted) goes a zero-width space, inside that unit's bytes.
std::string ToUtf8(std::u16string_view text, std::vector<std::size_t>& unitBytes,
                   const std::vector<std::size_t>& breakBefore = {}) {
  std::string out;
  unitBytes.assign(text.size() + 1, 0);
  auto nextBreak = breakBefore.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    unitBytes[i] = out.size();
    while (nextBreak != breakBefore.end() && *nextBreak < i) ++nextBreak;
    if (nextBreak != breakBefore.end() && *nextBreak == i) out += "\xE2\x80\x8B";
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      unitBytes[++i] = out.size();
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c == 0) c = 0xFFFD;  // Pango stops at a NUL
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  unitBytes[text.size()] = out.size();
  return out;
}

constexpr double Px(int pangoUnits) { return static_cast<double>(pangoUnits) / PANGO_SCALE; }

// The installed family of that name, or null.
const char* InstalledFamily(std::u16string_view face) {
  std::string name;
  for (char16_t c : face) name += c < 0x80 ? static_cast<char>(c) : '?';
  for (const char* family : kFamilies)
    if (EqualsIgnoringCase(name, family)) return family;
  return nullptr;
}

}  // namespace

void SetLanguage(std::string_view language) {
  Engine& e = TheEngine();
  std::lock_guard<std::recursive_mutex> hold(e.lock);
  if (e.language == language) return;
  e.language = std::string(language);
  if (e.context) pango_context_set_language(e.context, pango_language_from_string(e.language.c_str()));
  e.shaped.clear();  // shaped for the previous language's faces
}

std::string Language() {
  Engine& e = TheEngine();
  std::lock_guard<std::recursive_mutex> hold(e.lock);
  return e.language;
}

bool FontsLoaded() {
  Engine& e = TheEngine();
  std::lock_guard<std::recursive_mutex> hold(e.lock);
  return e.context != nullptr;
}

bool IsInstalledFamily(std::u16string_view face) { return InstalledFamily(face) != nullptr; }

std::string ResolveFamily(std::u16string_view face) {
  const char* family = InstalledFamily(face);
  return family ? family : kFamilies[0];
}

namespace {

// The language the metrics are asked in. Their average width is that of the default language's sample
// text; when the texts' language has that same sample, asking in it measures with the faces already
// sorted for the texts (and shares the measure Pango takes for their lines), where the default language
// would sort every face once more.
PangoLanguage* MetricsLanguage(PangoContext* context) {
  PangoLanguage* texts = pango_context_get_language(context);
  return std::strcmp(pango_language_get_sample_string(texts), pango_language_get_sample_string(nullptr)) == 0
             ? texts
             : nullptr;
}

// The selected face's own metrics, not those of the faces a fallback draws from.
PangoFontMetrics* SelectedFaceMetrics(Engine& e, const FontSpec& font) {
  PangoFontDescription* d = Describe(e, font);
  PangoContext* context = Context(e);
  PangoFont* face = pango_context_load_font(context, d);
  pango_font_description_free(d);
  PangoFontMetrics* m = pango_font_get_metrics(face, MetricsLanguage(context));
  g_object_unref(face);
  return m;
}

}  // namespace

FontMetrics Metrics(const FontSpec& font) {
  Engine& e = TheEngine();
  std::lock_guard<std::recursive_mutex> hold(e.lock);
  PangoFontMetrics* m = SelectedFaceMetrics(e, font);
  FontMetrics out;
  out.ascent = Px(pango_font_metrics_get_ascent(m));
  out.descent = Px(pango_font_metrics_get_descent(m));
  out.averageCharWidth = Px(pango_font_metrics_get_approximate_char_width(m));
  pango_font_metrics_unref(m);
  out.maxCharWidth = Layout(font, u"W").Width();
  return out;
}

struct Layout::Shaped {
  Shaped() = default;
  Shaped(const Shaped&) = delete;
  Shaped& operator=(const Shaped&) = delete;
  ~Shaped() {
    std::lock_guard<std::recursive_mutex> hold(TheEngine().lock);
    if (layout) g_object_unref(layout);
  }
  double alignWidth = 0;
  Align align = Align::Near;
  PangoLayout* layout = nullptr;
  std::u16string text;
  std::vector<std::size_t> unitBytes;  // UTF-8 byte offset of each UTF-16 unit, plus the end
  std::vector<Line> lines;             // Pango's line extents, alignment done here not applied
  double height = 0;
};

namespace {

int& UnknownGlyphsDrawnCount() {
  static int count = 0;
  return count;
}

void CountUnknownGlyphs(PangoLayoutLine* line) {
  for (GSList* run = line->runs; run; run = run->next) {
    const PangoGlyphString* glyphs = static_cast<PangoGlyphItem*>(run->data)->glyphs;
    for (int i = 0; i < glyphs->num_glyphs; ++i)
      if (glyphs->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG) ++UnknownGlyphsDrawnCount();
  }
}

}  // namespace

int UnknownGlyphsDrawn() {
  std::lock_guard<std::recursive_mutex> hold(TheEngine().lock);
  return UnknownGlyphsDrawnCount();
}

std::size_t GlyphMaskBytes() {
  std::lock_guard<std::recursive_mutex> hold(TheEngine().lock);
  return TheEngine().glyphMasks.Bytes();
}

namespace {

constexpr std::size_t kShapedTextLimit = 512;  // longer texts are shaped every time
constexpr std::size_t kShapedCacheSize = 1024;

template <typename T>
void AppendBytes(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string ShapedKey(const FontSpec& font, std::u16string_view text, const LayoutOptions& options) {
  std::string key = ResolveFamily(font.face);
  key += '\0';
  AppendBytes(key, font.pixelSize);
  const char flags[] = {font.bold, font.italic, font.underline, font.strikeOut, options.wrap, options.wordsOnly,
                        options.ellipsisEnd, static_cast<char>(options.align)};
  key.append(flags, sizeof flags);
  AppendBytes(key, options.width);
  AppendBytes(key, options.tabWidth);
  key.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  return key;
}

// Scripts written in words the line-break rules would split at every character: a katakana word, and a
// Korean word (Korean breaks at its spaces).
enum class WordScript { None, Katakana, Hangul };

WordScript WordScriptOf(char16_t c) {
  if ((c >= 0x30A1 && c <= 0x30FA) || c == 0x30FC || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F))
    return WordScript::Katakana;
  if ((c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3131 && c <= 0x318E))
    return WordScript::Hangul;
  return WordScript::None;
}

// No line breaks, and no hyphens, inside such words; elsewhere a line breaks where the language allows.
using ThaiWords = std::vector<std::pair<std::size_t, std::size_t>>;

void KeepWordsWhole(PangoAttrList* attributes, std::u16string_view text, const std::vector<std::size_t>& unitBytes,
                    const ThaiWords& thaiWords) {
  PangoAttribute* noHyphens = pango_attr_insert_hyphens_new(FALSE);
  pango_attr_list_insert(attributes, noHyphens);
  for (std::size_t i = 0; i < text.size();) {
    const WordScript script = WordScriptOf(text[i]);
    std::size_t end = i + 1;
    while (end < text.size() && script != WordScript::None && WordScriptOf(text[end]) == script) ++end;
    if (script != WordScript::None && end - i > 1) {
      PangoAttribute* whole = pango_attr_allow_breaks_new(FALSE);
      whole->start_index = static_cast<guint>(unitBytes[i]);
      whole->end_index = static_cast<guint>(unitBytes[end]);
      pango_attr_list_insert(attributes, whole);
    }
    i = end;
  }
  // Loanwords the Thai dictionary splits into syllables (and past whose ends it finds no break either:
  // the zero-width spaces of ThaiWordEdges offer one).
  for (const auto& [begin, end] : thaiWords) {
    PangoAttribute* whole = pango_attr_allow_breaks_new(FALSE);
    const bool spaced = begin > 0 && IsThai(text[begin - 1]);
    whole->start_index = static_cast<guint>(unitBytes[begin] + (spaced ? 3 : 0));
    whole->end_index = static_cast<guint>(unitBytes[end]);
    pango_attr_list_insert(attributes, whole);
  }
}

// Where a kept Thai word meets other Thai letters: a line may break there.
std::vector<std::size_t> ThaiWordEdges(std::u16string_view text, const ThaiWords& thaiWords) {
  std::vector<std::size_t> edges;
  for (const auto& [begin, end] : thaiWords) {
    if (begin > 0 && IsThai(text[begin - 1])) edges.push_back(begin);
    if (end < text.size() && IsThai(text[end])) edges.push_back(end);
  }
  return edges;
}

}  // namespace

Layout::Layout(const FontSpec& font, std::u16string_view text, const LayoutOptions& options) {
  Engine& e = TheEngine();
  std::lock_guard<std::recursive_mutex> hold(e.lock);
  const bool cached = text.size() <= kShapedTextLimit;
  std::string key;
  if (cached) {
    key = ShapedKey(font, text, options);
    auto it = e.shaped.find(key);
    if (it != e.shaped.end()) {
      shaped_ = std::static_pointer_cast<const Shaped>(it->second);
      return;
    }
  }
  auto shaped = std::make_shared<Shaped>();
  PangoLayout* layout = shaped->layout = pango_layout_new(Context(e));
  shaped->text = std::u16string(text);
  const ThaiWords thaiWords = KeptThaiWordsIn(text);
  const std::string utf8 = ToUtf8(text, shaped->unitBytes, ThaiWordEdges(text, thaiWords));
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  PangoFontDescription* d = Describe(e, font);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  PangoAttrList* attributes = pango_attr_list_new();
  if (font.underline) pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (font.strikeOut) pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
  KeepWordsWhole(attributes, text, shaped->unitBytes, thaiWords);
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);
  if (options.tabWidth > 0) {
    PangoTabArray* tabs = pango_tab_array_new_with_positions(1, FALSE, PANGO_TAB_LEFT,
                                                             static_cast<int>(options.tabWidth * PANGO_SCALE));
    pango_layout_set_tabs(layout, tabs);
    pango_tab_array_free(tabs);
  }
  if (options.width >= 0 && !options.wrap && !options.ellipsisEnd && options.align != Align::Near) {
    // A width makes Pango wrap; unwrapped lines are aligned here instead.
    shaped->alignWidth = options.width;
    shaped->align = options.align;
  } else if (options.width >= 0 && (options.wrap || options.ellipsisEnd || options.align != Align::Near)) {
    pango_layout_set_width(layout, std::max(1, static_cast<int>(options.width * PANGO_SCALE)));
    pango_layout_set_wrap(layout, options.wordsOnly ? PANGO_WRAP_WORD : PANGO_WRAP_WORD_CHAR);
    if (options.ellipsisEnd) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout, options.align == Align::Center ? PANGO_ALIGN_CENTER
                                       : options.align == Align::Far  ? PANGO_ALIGN_RIGHT
                                                                      : PANGO_ALIGN_LEFT);
  }
  // Lines are the selected face's height apart, whichever faces drew their characters: a fallback face
  // with a taller line box does not make the text taller.
  PangoFontMetrics* m = SelectedFaceMetrics(e, font);
  const double ascent = Px(pango_font_metrics_get_ascent(m));
  const double lineHeight = ascent + Px(pango_font_metrics_get_descent(m));
  pango_font_metrics_unref(m);
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoRectangle ink, logical;
    pango_layout_iter_get_line_extents(it, &ink, &logical);
    const double top = static_cast<double>(shaped->lines.size()) * lineHeight;
    Line line{Px(logical.x), Px(logical.width), top, top + ascent};
    if (ink.width > 0 && ink.height > 0) {
      const double fromBaseline = Px(ink.y) - Px(pango_layout_iter_get_baseline(it));
      line.inkLeft = Px(ink.x);
      line.inkRight = Px(ink.x + ink.width);
      line.inkTop = line.baseline + fromBaseline;
      line.inkBottom = line.inkTop + Px(ink.height);
    }
    const PangoLayoutLine* l = pango_layout_iter_get_line_readonly(it);
    // The unit whose bytes hold the line's start (a line may start after the space a unit's bytes begin with).
    const auto after = std::upper_bound(shaped->unitBytes.begin(), shaped->unitBytes.end(),
                                        static_cast<std::size_t>(l->start_index));
    line.start = static_cast<std::size_t>(std::max<std::ptrdiff_t>(after - shaped->unitBytes.begin() - 1, 0));
    shaped->lines.push_back(line);
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  shaped->height = static_cast<double>(shaped->lines.size()) * lineHeight;
  if (cached) {
    if (e.shaped.size() >= kShapedCacheSize) e.shaped.clear();
    e.shaped.emplace(std::move(key), shaped);
  }
  shaped_ = std::move(shaped);
}

Layout::~Layout() {
  std::lock_guard<std::recursive_mutex> hold(TheEngine().lock);
  shaped_.reset();
}

double Layout::Width() const {
  double width = 0;
  for (int i = 0; i < LineCount(); ++i) width = std::max(width, LineAt(i).width);
  return width;
}

double Layout::Height() const { return shaped_->height; }

int Layout::LineCount() const { return static_cast<int>(shaped_->lines.size()); }

int Layout::UnknownGlyphs() const {
  std::lock_guard<std::recursive_mutex> hold(TheEngine().lock);
  return pango_layout_get_unknown_glyphs_count(shaped_->layout);
}

bool Layout::BreaksAWord() const {
  std::lock_guard<std::recursive_mutex> hold(TheEngine().lock);
  int count = 0;
  const PangoLogAttr* attributes = pango_layout_get_log_attrs_readonly(shaped_->layout, &count);
  const char* text = pango_layout_get_text(shaped_->layout);
  for (GSList* line = pango_layout_get_lines_readonly(shaped_->layout); line; line = line->next) {
    const auto* l = static_cast<const PangoLayoutLine*>(line->data);
    if (l->start_index == 0) continue;
    const long at = g_utf8_pointer_to_offset(text, text + l->start_index);
    if (at < count && !attributes[at].is_line_break) return true;
  }
  return false;
}

Layout::Line Layout::LineAt(int index) const {
  // Past the last line, the last (as Pango's iterator stops there).
  Line line = shaped_->lines[static_cast<std::size_t>(std::clamp(index, 0, LineCount() - 1))];
  const double offset = AlignOffset(line.width);
  line.left += offset;
  if (line.inkRight > line.inkLeft) {
    line.inkLeft += offset;
    line.inkRight += offset;
  }
  return line;
}

std::u16string Layout::LineText(int index) const {
  if (index < 0 || index >= LineCount()) return {};
  const std::size_t start = shaped_->lines[static_cast<std::size_t>(index)].start;
  const std::size_t end =
      index + 1 < LineCount() ? shaped_->lines[static_cast<std::size_t>(index) + 1].start : shaped_->text.size();
  return shaped_->text.substr(start, end - start);
}

std::u16string Layout::CutThaiWord() const {
  for (int i = 1; i < LineCount(); ++i)
    if (std::u16string word = ThaiWordCutAt(shaped_->text, shaped_->lines[static_cast<std::size_t>(i)].start);
        !word.empty())
      return word;
  return {};
}

std::size_t Layout::ByteOf(std::size_t unit) const {
  const std::vector<std::size_t>& unitBytes = shaped_->unitBytes;
  return unitBytes[std::min(unit, unitBytes.size() - 1)];
}

double Layout::CaretX(std::size_t index) const {
  std::lock_guard<std::recursive_mutex> hold(TheEngine().lock);
  PangoRectangle pos;
  const int byte = static_cast<int>(ByteOf(index));
  pango_layout_index_to_pos(shaped_->layout, byte, &pos);
  if (shaped_->align == Align::Near) return Px(pos.x);
  int line = 0, lineX = 0;
  pango_layout_index_to_line_x(shaped_->layout, byte, FALSE, &line, &lineX);
  return Px(pos.x) + AlignOffset(LineAt(line).width);
}

double Layout::AlignOffset(double lineWidth) const {
  if (shaped_->align == Align::Near) return 0;
  return shaped_->align == Align::Center ? (shaped_->alignWidth - lineWidth) / 2 : shaped_->alignWidth - lineWidth;
}

void Layout::Draw(cairo_t* cr, double x, double y) const {
  std::lock_guard<std::recursive_mutex> hold(TheEngine().lock);
  for (int i = 0; i < LineCount(); ++i) {
    const Line line = LineAt(i);
    DrawLine(cr, i, x + line.left, y + line.baseline);
  }
}

void Layout::DrawLine(cairo_t* cr, int index, double x, double baseline) const {
  std::lock_guard<std::recursive_mutex> hold(TheEngine().lock);
  PangoLayoutLine* line = pango_layout_get_line_readonly(shaped_->layout, index);
  if (!line) return;
  CountUnknownGlyphs(line);
  // Each glyph at the pen's fractional position (an image surface would put each glyph image on a whole
  // pixel, which spaces letters of a small size unevenly): from kept masks where they stand for the
  // outlines, else filled as outlines.
  if (TheEngine().glyphMasks.DrawLine(cr, line, x, baseline)) return;
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_new_path(cr);
  cairo_move_to(cr, x, baseline);
  pango_cairo_layout_line_path(cr, line);
  cairo_fill(cr);
  cairo_restore(cr);
}

void Layout::AppendPath(cairo_t* cr, double x, double y) const {
  std::lock_guard<std::recursive_mutex> hold(TheEngine().lock);
  for (int i = 0; i < LineCount(); ++i) {
    const Line line = LineAt(i);
    if (PangoLayoutLine* l = pango_layout_get_line_readonly(shaped_->layout, i)) {
      CountUnknownGlyphs(l);
      cairo_move_to(cr, x + line.left, y + line.baseline);
      pango_cairo_layout_line_path(cr, l);
    }
  }
}

}  // namespace sim::text

// Font patterns refer to their element arrays by offset, not by pointer, so the leak checker cannot see
// that the font configuration still holds them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Programs' standard error is part of what they do: the count of those known leaks stays off it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
