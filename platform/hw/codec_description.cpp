/*
 * Turns the text of a codec description into the `CodecDescription` that the simulated codec runs
 * on. The text is split into lines, each line into words, and `Parser` takes them in order: a
 * 'codec' or 'node' line opens a section, and the attribute lines after it fill whatever was
 * opened last. Checks that need the whole text, such as connections to nodes described further
 * down, wait for `Finish`. Errors travel as a thrown `ParseError` and become a message with file
 * and line at the entry point. The rest finds the descriptions that come with the simulated PC by
 * name and explains a name that matches none.
 */
#include "platform/hw/codec_description.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "platform/hw/codec_ids.h"

namespace sim::hw {
namespace {

struct NamedValue {
  const char* name;
  ULONG value;
};

constexpr NamedValue kProductIds[] = {
    {"codec_family_0", product_ids::kCodecFamilyFirst},
    {"codec_family_1", product_ids::kCodecFamilyFirst + 1},
    {"codec_family_2", product_ids::kCodecFamilyFirst + 2},
    {"codec_a", product_ids::kCodecA},
    {"codec_b", product_ids::kCodecB},
    {"codec_c", product_ids::kCodecC},
    {"reference_range_a", product_ids::kReferenceRangeA},
    {"reference_range_b", product_ids::kReferenceRangeB},
    {"partner_board", product_ids::kPartnerBoard},
    {"headset_board", product_ids::kHeadsetBoard},
    {"board_d", product_ids::kBoardD},
};

// The values are cast to `WidgetType` and also shifted into the type bits of the capabilities, so
// they must stay equal to the enumerators in the header.
constexpr NamedValue kNodeKinds[] = {
    {"output_converter", 0}, {"input_converter", 1}, {"mixer", 2},          {"selector", 3},       {"pin", 4},
    {"power_widget", 5},     {"volume_knob", 6},     {"beep_generator", 7}, {"vendor_widget", 15},
};

// The position in the table is the bit number in the PCM parameter: 8000 is bit 0, 48000 is bit 6.
// Reordering it changes what every description means, and a new entry also needs the loop bound in
// `Pcm` raised.
constexpr ULONG kRates[] = {8000,  11025, 16000, 22050,  32000,  44100,
                            48000, 88200, 96000, 176400, 192000, 384000};
// Position plus 16 is the bit number, so 16-bit samples are bit 17 and 24-bit samples bit 19.
constexpr ULONG kSizes[] = {8, 16, 20, 24, 32};

constexpr NamedValue kStreamFormats[] = {{"pcm", 1u << 0}, {"float32", 1u << 1}, {"ac3", 1u << 2}};

// Amplifier, format-override and connection-list bits have no word here because the 'amp_in',
// 'amp_out', 'pcm', 'formats' and 'connections' lines set them.
constexpr NamedValue kWidgetCapTokens[] = {
    {"stereo", widget_caps::kStereo},
    {"unsol", widget_caps::kUnsolicited},
    {"digital", widget_caps::kDigital},
    {"power_control", widget_caps::kPowerControl},
    {"lr_swap", 1u << 11},
};

constexpr NamedValue kPinCapTokens[] = {
    {"impedance_sense", 1u << 0},
    {"trigger", 1u << 1},
    {"presence_detect", pin_caps::kPresenceDetect},
    {"headphone_drive", pin_caps::kHeadphoneDrive},
    {"output", pin_caps::kOutput},
    {"input", pin_caps::kInput},
    {"balanced", 1u << 6},
    {"hdmi", 1u << 7},
    {"eapd", 1u << 16},
};

constexpr NamedValue kConnectivity[] = {{"jack", 0}, {"none", 1}, {"fixed", 2}, {"both", 3}};

constexpr NamedValue kDevices[] = {
    {"line_out", 0},  {"speaker", 1},     {"hp_out", 2},     {"cd", 3},
    {"spdif_out", 4}, {"digital_out", 5}, {"modem_line", 6}, {"modem_handset", 7},
    {"line_in", 8},   {"aux", 9},         {"mic_in", 10},    {"telephony", 11},
    {"spdif_in", 12}, {"digital_in", 13}, {"reserved", 14},  {"other", 15},
};

constexpr NamedValue kColors[] = {
    {"unknown", 0}, {"black", 1},  {"grey", 2},   {"blue", 3}, {"green", 4},  {"red", 5},
    {"orange", 6},  {"yellow", 7}, {"purple", 8}, {"pink", 9}, {"white", 14}, {"other", 15},
};

template <size_t N>
std::optional<ULONG> Lookup(const NamedValue (&table)[N], const std::string& name) {
  for (const NamedValue& entry : table)
    if (name == entry.name) return entry.value;
  return std::nullopt;
}

// Accepts decimal, or hexadecimal after 0x, and the whole word must be digits: signs, suffixes and
// a bare "0x" give nullopt. A leading zero does not mean octal, so "010" is 10.
std::optional<ULONG> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t start = hex ? 2 : 0;
  ULONGLONG value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<ULONG>(digit);
    // Checked after each digit, so the 64-bit accumulator never holds more than 32 bits before the
    // next multiplication and cannot wrap, however long the word is.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<ULONG>(value);
}

// Thrown by `Tokenize` and `Parser` and caught in `ParseCodecDescription`, which adds the file
// name.
struct ParseError {
  int line;
  std::string message;
};

// One line's words; a quoted word keeps its spaces, '#' outside quotes starts a comment.
std::vector<std::string> Tokenize(const std::string& line, int lineNumber) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '#') break;
    // '\r' counts as a blank so that files with CRLF line ends, which are read in binary mode,
    // give the same words.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '"') {
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) throw ParseError{lineNumber, "unterminated quoted label"};
      // The quotes stay in the token so that `Node` can tell a label from a bare word. A token
      // that starts with a quote therefore has at least two characters, even for an empty label.
      tokens.push_back(line.substr(i, end - i + 1));
      i = end + 1;
      continue;
    }
    size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' &&
           line[end] != '#')
      ++end;
    tokens.push_back(line.substr(i, end - i));
    i = end;
  }
  return tokens;
}

// Builds the description in the caller's object, which it does not own. Call `Line` once for each
// non-empty line in file order, then `Finish` once; any of them may throw `ParseError`, leaving
// the object half filled.
class Parser {
 public:
  explicit Parser(CodecDescription* out) : out_(out) {}

  // Needs at least one token. 'codec' and 'node' are recognised in every section and switch it;
  // any other word is read by the section that is open. An attribute of a function group must
  // therefore come before the group's first widget, since a widget's node line closes the group
  // section.
  void Line(const std::vector<std::string>& tokens, int line) {
    line_ = line;
    tokens_ = &tokens;
    const std::string& keyword = tokens[0];
    if (keyword == "codec") {
      if (tokens.size() != 1) Fail("'codec' takes nothing after it");
      if (sawCodec_) Fail("a second 'codec' section");
      sawCodec_ = true;
      codecLine_ = line;
      section_ = Section::Codec;
    } else if (keyword == "node") {
      Node();
    } else if (section_ == Section::Codec) {
      CodecAttribute(keyword);
    } else if (section_ == Section::Group) {
      GroupAttribute(keyword);
    } else if (section_ == Section::Widget) {
      WidgetAttribute(keyword);
    } else {
      Fail("'" + keyword + "' before any 'codec' or 'node' line");
    }
  }

  // Runs after the last line, when the current line says nothing about the cause, so each failure
  // here names a remembered line instead.
  void Finish() {
    if (!sawCodec_) Fail(1, "no 'codec' section");
    if (!sawVendor_) Fail(codecLine_, "the codec section has no vendor_id");
    if (out_->groups.empty()) Fail(codecLine_, "no function group");
    // Holds widgets only, of all groups: a connection may cross groups, but one that names a
    // function group or the root is refused.
    std::set<UCHAR> nids;
    for (const FunctionGroupDescription& group : out_->groups)
      for (const WidgetDescription& widget : group.widgets) nids.insert(widget.nid);
    for (FunctionGroupDescription& group : out_->groups) {
      for (WidgetDescription& widget : group.widgets) {
        const Pending& pending = pending_[widget.nid];
        // An amplifier declared without capabilities takes the group's. The amplifier bit is
        // tested rather than the line that set it, because a raw number on a 'caps' line can set
        // it too. Values given on the widget's own line are left alone.
        if (widget.Has(widget_caps::kInputAmp) && !pending.ownInputAmp)
          widget.inputAmpCaps = group.inputAmpCaps;
        if (widget.Has(widget_caps::kOutputAmp) && !pending.ownOutputAmp)
          widget.outputAmpCaps = group.outputAmpCaps;
        for (USHORT entry : widget.connections) {
          // The range test comes before the cast, which would otherwise turn 0x102 into 0x02 and
          // match an unrelated widget.
          if (entry > 0xFF || !nids.count(static_cast<UCHAR>(entry)))
            Fail(pending.connectionsLine, "connection to node " + Hex(entry) + ", which is no widget");
        }
      }
    }
  }

  [[noreturn]] static void Fail(int line, const std::string& message) { throw ParseError{line, message}; }

 private:
  enum class Section { None, Codec, Group, Widget };
  // What `Finish` must know about a widget but the description does not keep. Input and output are
  // remembered apart because the single amp-override bit covers both: a widget may give its own
  // input capabilities and still take the group's for output.
  struct Pending {
    bool ownInputAmp = false, ownOutputAmp = false;
    int connectionsLine = 0;
  };

  [[noreturn]] void Fail(const std::string& message) const { Fail(line_, message); }

  static std::string Hex(ULONG value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
  }

  const std::vector<std::string>& T() const { return *tokens_; }

  // `index` must be at least 1, as the message for a missing word quotes the one before it.
  ULONG Number(size_t index, const char* what) const {
    if (index >= T().size()) Fail(std::string("expected ") + what + " after '" + T()[index - 1] + "'");
    auto value = ParseNumber(T()[index]);
    if (!value) Fail(std::string("expected ") + what + ", found '" + T()[index] + "'");
    return *value;
  }

  // `count` includes the keyword, so an attribute with one value expects 2.
  void ExpectCount(size_t count) const {
    if (T().size() != count) Fail("'" + T()[0] + "' takes " + std::to_string(count - 1) + " value(s)");
  }

  // Reads a known name or a number, optionally followed by '+' and a number in the same word:
  // "0x10+2" gives 0x12. Without a '+' the whole word is the name, since `substr` with npos runs
  // to the end.
  ULONG ProductId(size_t index) const {
    if (index >= T().size()) Fail("expected an id after '" + T()[0] + "'");
    const std::string& text = T()[index];
    const size_t plus = text.find('+');
    const std::string name = text.substr(0, plus);
    ULONG value;
    if (auto named = Lookup(kProductIds, name))
      value = *named;
    else if (auto number = ParseNumber(name))
      value = *number;
    else
      Fail("unknown product id '" + name + "'");
    if (plus != std::string::npos) {
      auto offset = ParseNumber(text.substr(plus + 1));
      if (!offset) Fail("expected a number after '+' in '" + text + "'");
      value += *offset;
    }
    return value;
  }

  // Refuses a larger value instead of cutting it, so that a mistyped id cannot land on another
  // node.
  UCHAR Byte(ULONG value, const char* what) const {
    if (value > 0xFF) Fail(std::string(what) + " " + Hex(value) + " does not fit 8 bits");
    return static_cast<UCHAR>(value);
  }

  // A repeated id replaces the earlier value.
  void Parameter(std::map<UCHAR, ULONG>* parameters) {
    ExpectCount(3);
    (*parameters)[Byte(Number(1, "a parameter id"), "parameter id")] = Number(2, "a value");
  }

  void CodecAttribute(const std::string& keyword) {
    if (keyword == "address") {
      ExpectCount(2);
      const ULONG address = Number(1, "a codec address");
      if (address > 15) Fail("codec address " + std::to_string(address) + " is above 15");
      out_->address = static_cast<UCHAR>(address);
    } else if (keyword == "vendor_id") {
      ExpectCount(2);
      out_->vendorId = ProductId(1);
      sawVendor_ = true;
    } else if (keyword == "revision_id") {
      ExpectCount(2);
      out_->revisionId = Number(1, "a revision id");
    } else if (keyword == "subsystem_id") {
      ExpectCount(2);
      out_->subsystemId = ProductId(1);
    } else if (keyword == "gpi") {
      ExpectCount(2);
      out_->gpiData = Number(1, "GPI data");
    } else if (keyword == "param") {
      Parameter(&out_->rootParameters);
    } else {
      Fail("unknown codec attribute '" + keyword + "'");
    }
  }

  void Node() {
    if (T().size() < 3 || T().size() > 4) Fail("expected 'node <id> <kind> [\"label\"]'");
    const UCHAR nid = Byte(Number(1, "a node id"), "node id");
    if (nid == 0) Fail("node 0 is the root; its values go in the codec section");
    // Groups and widgets share one id space, so this set covers both.
    if (!nids_.insert(nid).second) Fail("node " + Hex(nid) + " is described twice");
    std::string label;
    if (T().size() == 4) {
      if (T()[3].front() != '"') Fail("expected a quoted label, found '" + T()[3] + "'");
      label = T()[3].substr(1, T()[3].size() - 2);
    }
    const std::string& kind = T()[2];
    if (kind == "audio_group" || kind == "modem_group") {
      if (!out_->groups.empty()) {
        const FunctionGroupDescription& last = out_->groups.back();
        // Group nodes must be numbered one after another even though the widgets of the first
        // group stand between them in the file: after group 1 the next group is 2, whatever ids
        // the widgets have.
        const UCHAR expected = last.nid + 1;
        if (nid != expected) Fail("function group " + Hex(nid) + " does not follow group " + Hex(last.nid));
      }
      FunctionGroupDescription group;
      group.nid = nid;
      group.type = kind == "audio_group" ? kAudioFunctionGroup : kModemFunctionGroup;
      out_->groups.push_back(group);
      section_ = Section::Group;
      return;
    }
    auto type = Lookup(kNodeKinds, kind);
    if (!type) Fail("unknown node kind '" + kind + "'");
    if (out_->groups.empty()) Fail("widget " + Hex(nid) + " before any function group");
    FunctionGroupDescription& group = out_->groups.back();
    // Only neighbours within the group are compared, so its first widget may have any unused id.
    if (!group.widgets.empty() && nid != group.widgets.back().nid + 1)
      Fail("widget " + Hex(nid) + " does not follow " + Hex(group.widgets.back().nid) +
           ": the widgets of a function group have consecutive ids");
    WidgetDescription widget;
    widget.nid = nid;
    widget.type = static_cast<WidgetType>(*type);
    widget.label = label;
    // Starts the capability word with the type in bits 23..20; later attribute lines add their
    // bits to it.
    widget.capabilities = *type << 20;
    group.widgets.push_back(widget);
    section_ = Section::Widget;
  }

  // Returns a lone number as the whole parameter; otherwise collects bits from lists. "rates 44100
  // 48000 bits 16 24" sets bits 5, 6, 17 and 19, which is 0xA0060. Each list word holds until the
  // next one, and both may appear more than once.
  ULONG Pcm() const {
    if (T().size() == 2 && ParseNumber(T()[1])) return *ParseNumber(T()[1]);
    ULONG value = 0;
    enum { None, Rates, Bits } list = None;
    for (size_t i = 1; i < T().size(); ++i) {
      if (T()[i] == "rates") {
        list = Rates;
        continue;
      }
      if (T()[i] == "bits") {
        list = Bits;
        continue;
      }
      if (list == None) Fail("expected 'rates' or 'bits', found '" + T()[i] + "'");
      const ULONG number = Number(i, list == Rates ? "a sample rate" : "a sample size");
      bool known = false;
      if (list == Rates) {
        for (int bit = 0; bit < 12; ++bit)
          if (kRates[bit] == number) value |= 1u << bit, known = true;
      } else {
        for (int bit = 0; bit < 5; ++bit)
          if (kSizes[bit] == number) value |= 1u << (16 + bit), known = true;
      }
      if (!known)
        Fail(std::string("no ") + (list == Rates ? "rate " : "sample size ") + T()[i] + " in parameter 0x0A");
    }
    return value;
  }

  // Named flags or raw numbers, OR'ed together.
  template <size_t N>
  ULONG Flags(const NamedValue (&table)[N], size_t first) const {
    ULONG value = 0;
    for (size_t i = first; i < T().size(); ++i) {
      if (auto named = Lookup(table, T()[i]))
        value |= *named;
      else if (auto number = ParseNumber(T()[i]))
        value |= *number;
      else
        Fail("unknown flag '" + T()[i] + "' for '" + T()[0] + "'");
    }
    return value;
  }

  // Returns nullopt for a bare 'amp_in' / 'amp_out' (the group's capabilities apply).
  // 'unmuted' (a widget's power-on state) is no capability and is skipped here.
  std::optional<ULONG> AmpCaps() const {
    // Leaving out a trailing 'unmuted' makes "amp_in unmuted" count as bare, so the widget still
    // takes the group's capabilities.
    const size_t words = T().size() - (T().back() == "unmuted" ? 1 : 0);
    if (words == 1) return std::nullopt;
    if (words == 2 && ParseNumber(T()[1])) return *ParseNumber(T()[1]);
    ULONG offset = 0, steps = 0, size = 0;
    bool mute = false;
    for (size_t i = 1; i < words; ++i) {
      const std::string& key = T()[i];
      if (key == "mute") {
        mute = true;
        continue;
      }
      // Each key other than 'mute' takes the next word as its value, which the increment below
      // steps over. "offset 0x1F steps 0x1F size 5 mute" ends as 0x80051F1F.
      ULONG* field = key == "offset" ? &offset : key == "steps" ? &steps : key == "size" ? &size : nullptr;
      if (!field) Fail("unknown amplifier field '" + key + "'");
      *field = Number(++i, "a number");
      if (*field > 0x7F) Fail("amplifier " + key + " " + Hex(*field) + " does not fit 7 bits");
    }
    // The offset is a position on the gain scale, whose highest step is `steps`, so it cannot lie
    // beyond it.
    if (offset > steps) Fail("amplifier offset is above its step count");
    return amp_caps::Make(offset, steps, size, mute);
  }

  void GroupAttribute(const std::string& keyword) {
    FunctionGroupDescription& group = out_->groups.back();
    if (keyword == "pcm") {
      group.pcmSupport = Pcm();
    } else if (keyword == "formats") {
      group.streamFormats = Flags(kStreamFormats, 1);
    } else if (keyword == "amp_in" || keyword == "amp_out") {
      if (T().back() == "unmuted") Fail("'unmuted' is the power-on state of a widget's amplifier");
      auto caps = AmpCaps();
      // There is nothing further up to inherit from, so the bare form that a widget may use is an
      // error here.
      if (!caps) Fail("a function group's '" + keyword + "' needs its capabilities");
      (keyword == "amp_in" ? group.inputAmpCaps : group.outputAmpCaps) = *caps;
    } else if (keyword == "param") {
      Parameter(&group.parameters);
    } else {
      Fail("unknown function group attribute '" + keyword + "'");
    }
  }

  // Takes the whole 32-bit value as one number, or pairs of field and value. "device hp_out color
  // green association 2" gives 2 << 20 | 4 << 12 | 2 << 4 = 0x00204020; fields not mentioned stay
  // 0.
  ULONG ConfigDefault() const {
    if (T().size() == 2 && ParseNumber(T()[1])) return *ParseNumber(T()[1]);
    ULONG value = 0;
    for (size_t i = 1; i < T().size(); i += 2) {
      const std::string& key = T()[i];
      if (i + 1 >= T().size()) Fail("expected a value after '" + key + "'");
      const std::string& text = T()[i + 1];
      // Prefers the name found in the field's table and falls back to a number. The limit keeps a
      // value from spilling into the neighbouring field.
      auto field = [&](std::optional<ULONG> named, int shift, ULONG limit) {
        std::optional<ULONG> v = named ? named : ParseNumber(text);
        if (!v || *v > limit) Fail("bad value '" + text + "' for '" + key + "'");
        value |= *v << shift;
      };
      if (key == "connectivity")
        field(Lookup(kConnectivity, text), 30, 3);
      else if (key == "location")
        field(std::nullopt, 24, 0x3F);
      else if (key == "device")
        field(Lookup(kDevices, text), 20, 15);
      else if (key == "connection_type")
        field(std::nullopt, 16, 15);
      else if (key == "color")
        field(Lookup(kColors, text), 12, 15);
      else if (key == "misc")
        field(std::nullopt, 8, 15);
      else if (key == "association")
        field(std::nullopt, 4, 15);
      else if (key == "sequence")
        field(std::nullopt, 0, 15);
      else
        Fail("unknown configuration field '" + key + "'");
    }
    return value;
  }

  // Applies to the widget of the latest node line. The widget is looked up afresh each time
  // because adding nodes can move the vectors' elements.
  void WidgetAttribute(const std::string& keyword) {
    WidgetDescription& widget = out_->groups.back().widgets.back();
    Pending& pending = pending_[widget.nid];
    const bool isPin = widget.type == WidgetType::Pin;
    if (keyword == "caps") {
      for (size_t i = 1; i < T().size(); ++i) {
        if (T()[i] == "channels") {
          // The channel count less one is split: its lowest bit goes to bit 0 and the rest to bits
          // 15..13. For 6 channels, 5 is binary 101, so bit 0 is set and the upper field is 2;
          // `ChannelCount` puts them together again as (2 << 1 | 1) + 1 = 6. The old bits are
          // cleared first, so the count replaces an earlier one.
          const ULONG channels = Number(++i, "a channel count");
          if (channels < 1 || channels > 16) Fail("a widget has 1 to 16 channels");
          widget.capabilities =
              (widget.capabilities & ~(0x7u << 13 | 1u)) | ((channels - 1) >> 1) << 13 | ((channels - 1) & 1);
        } else if (auto named = Lookup(kWidgetCapTokens, T()[i])) {
          widget.capabilities |= *named;
        } else if (auto number = ParseNumber(T()[i])) {
          // A raw number cannot change the type bits, which belong to the kind on the node line.
          widget.capabilities |= *number & ~(0xFu << 20);
        } else {
          Fail("unknown capability '" + T()[i] + "'");
        }
      }
    } else if (keyword == "pcm" || keyword == "formats") {
      if (widget.type != WidgetType::OutputConverter && widget.type != WidgetType::InputConverter)
        Fail("'" + keyword + "' is for converters and function groups");
      if (keyword == "pcm")
        widget.pcmSupport = Pcm();
      else
        widget.streamFormats = Flags(kStreamFormats, 1);
      // Marks the formats as the widget's own rather than the function group's.
      widget.capabilities |= widget_caps::kFormatOverride;
    } else if (keyword == "amp_in" || keyword == "amp_out") {
      const bool input = keyword == "amp_in";
      widget.capabilities |= input ? widget_caps::kInputAmp : widget_caps::kOutputAmp;
      if (T().back() == "unmuted") (input ? widget.inputAmpStartsUnmuted : widget.outputAmpStartsUnmuted) = true;
      // Only explicit capabilities set the override bit and the flag that keeps `Finish` from
      // copying the group's over them.
      if (auto caps = AmpCaps()) {
        (input ? widget.inputAmpCaps : widget.outputAmpCaps) = *caps;
        (input ? pending.ownInputAmp : pending.ownOutputAmp) = true;
        widget.capabilities |= widget_caps::kAmpOverride;
      }
    } else if (keyword == "pin_caps" || keyword == "config" || keyword == "jack") {
      if (!isPin) Fail("'" + keyword + "' is for pins");
      if (keyword == "pin_caps") {
        widget.pinCapabilities = Flags(kPinCapTokens, 1);
      } else if (keyword == "config") {
        if (T().size() < 2) Fail("'config' needs a value or fields");
        widget.configDefault = ConfigDefault();
      } else {
        ExpectCount(2);
        if (T()[1] != "plugged" && T()[1] != "unplugged") Fail("expected 'plugged' or 'unplugged'");
        widget.plugged = T()[1] == "plugged";
      }
    } else if (keyword == "connections") {
      size_t first = 1;
      if (T().size() > 1 && T()[1] == "long") {
        widget.longFormConnections = true;
        first = 2;
      }
      // A second 'connections' line replaces the list instead of extending it.
      widget.connections.clear();
      for (size_t i = first; i < T().size(); ++i) {
        const ULONG entry = Number(i, "a node id");
        // A short-form entry is one byte whose top bit marks a range, leaving 7 bits for the node
        // id.
        if (!widget.longFormConnections && entry > 0x7F)
          Fail("entry " + Hex(entry) + " needs the long form ('connections long ...')");
        widget.connections.push_back(static_cast<USHORT>(entry));
      }
      if (widget.connections.empty()) Fail("'connections' lists no node");
      if (widget.connections.size() > 0x7F) Fail("more than 127 connections");
      widget.capabilities |= widget_caps::kConnectionList;
      // Targets may be described later in the file, so `Finish` checks them and reports this line.
      pending.connectionsLine = line_;
    } else if (keyword == "param") {
      Parameter(&widget.parameters);
    } else {
      Fail("unknown widget attribute '" + keyword + "'");
    }
  }

  CodecDescription* out_;
  Section section_ = Section::None;
  // Points to the vector passed to `Line` and is valid only during that call; `Finish` must not
  // use it.
  const std::vector<std::string>* tokens_ = nullptr;
  int line_ = 0;
  bool sawCodec_ = false, sawVendor_ = false;
  int codecLine_ = 1;
  std::set<UCHAR> nids_;
  // Keyed by node id rather than by pointer, since widgets move when their vector grows.
  std::map<UCHAR, Pending> pending_;
};

}  // namespace

// Searches the widgets of all groups; a function group's own id gives nullptr. The pointer leads
// into `groups` and lasts only as long as those vectors are not changed.
const WidgetDescription* CodecDescription::FindWidget(UCHAR nid) const {
  for (const FunctionGroupDescription& group : groups)
    for (const WidgetDescription& widget : group.widgets)
      if (widget.nid == nid) return &widget;
  return nullptr;
}

const FunctionGroupDescription* CodecDescription::FindGroup(UCHAR nid) const {
  for (const FunctionGroupDescription& group : groups)
    if (group.nid == nid) return &group;
  return nullptr;
}

bool ParseCodecDescription(std::string_view text, const std::string& fileName, CodecDescription* out,
                           std::string* error) {
  // Parsing fills a local object that is moved to *out only at the end, so a failure leaves the
  // caller's description as it was.
  CodecDescription result;
  result.source = fileName;
  Parser parser(&result);
  try {
    std::istringstream lines{std::string(text)};
    std::string line;
    // Blank and comment lines are skipped but still counted, which keeps the numbers in messages
    // equal to those in an editor.
    for (int number = 1; std::getline(lines, line); ++number) {
      std::vector<std::string> tokens = Tokenize(line, number);
      if (!tokens.empty()) parser.Line(tokens, number);
    }
    parser.Finish();
  } catch (const ParseError& failure) {
    *error = fileName + ":" + std::to_string(failure.line) + ": " + failure.message;
    return false;
  }
  *out = std::move(result);
  return true;
}

bool LoadCodecDescription(const std::string& path, CodecDescription* out, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = path + ": cannot open the codec description";
    return false;
  }
  std::ostringstream text;
  // An empty file yields an empty string, which the parser then reports as having no 'codec'
  // section.
  text << file.rdbuf();
  return ParseCodecDescription(text.str(), path, out, error);
}

// Only joins the parts; it neither checks the name nor looks for the file.
std::string CodecDescriptionPath(std::string_view name) {
  return std::string(RV_CODEC_DESCRIPTION_DIR) + "/" + std::string(name) + ".codec";
}

bool IsCodecDescription(std::string_view name) {
  // The allowed characters include neither '/' nor '.', so the name stands for a file directly in
  // the description directory. The `unsigned char` parameter matters: `islower` and `isdigit` are
  // undefined for negative values other than EOF.
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::islower(c) || std::isdigit(c) || c == '_';
      }))
    return false;
  std::error_code ec;
  // With the error code, a failed lookup gives false instead of an exception.
  return std::filesystem::is_regular_file(CodecDescriptionPath(name), ec);
}

std::string CardDescriptionProblem(const std::string& name) {
  if (IsCodecDescription(name)) return {};
  std::vector<std::string> names;
  std::error_code ec;
  // If the directory cannot be opened, the error code makes this an empty range and the message
  // simply lists no boards.
  for (const auto& entry : std::filesystem::directory_iterator(RV_CODEC_DESCRIPTION_DIR, ec))
    if (entry.path().extension() == ".codec") names.push_back(entry.path().stem().string());
  // Directory order is unspecified; sorting makes the message the same on each run.
  std::sort(names.begin(), names.end());
  // Boards made to try the driver on graphs it refuses or takes in part, named apart from those a user picks.
  const std::vector<std::string> testBoards = {"family", "modem_group", "sequence1_only", "unsupported"};
  std::string boards, tests;
  for (const std::string& known : names) {
    // Picks which of the two lists the name joins; both stay sorted because `names` is.
    std::string& list = std::find(testBoards.begin(), testBoards.end(), known) != testBoards.end() ? tests : boards;
    list += (list.empty() ? "" : ", ") + known;
  }
  return "no card description '" + name + "' (one of: " + boards + (tests.empty() ? "" : "; test boards: " + tests) + ")";
}

}  // namespace sim::hw
