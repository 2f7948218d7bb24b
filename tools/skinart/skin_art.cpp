/*
 * Turns a text description of images into PNG and icon files. WriteAll reads the text,
 * ParseDescription makes a Face of each image line and hangs the '+' lines on it as layers, Expand
 * adds the derived faces, and Render paints a face with Cairo for the PNG or icon writer. The
 * Apply functions return an empty string for success and a message otherwise, which the parser
 * prefixes with the line number. A description with any error writes no files at all, so drawing
 * code can rely on the ranges checked while parsing.
 */
#include "tools/skinart/skin_art.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "platform/base/wstring.h"
#include "platform/gui/text/text_engine.h"

namespace skinart {

namespace {

// ---- Reading the description ----

struct Setting {
  std::string key;
  std::string value;
};

// Splits a line into its tokens; a quoted part keeps its spaces. False for an unterminated quote.
bool Tokenize(const std::string& line, std::vector<std::string>& tokens) {
  size_t at = 0;
  // A '#' is tested just where a token would begin, so fill=#FF0000 keeps its colour while a
  // free-standing # ends the line. Quotes may open in the middle of a token: text="OK now" becomes
  // the single token text=OK now, and a bare "" still yields an empty token.
  while (at < line.size()) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    if (at >= line.size() || line[at] == '#') break;
    std::string token;
    while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) {
      if (line[at] != '"') {
        token += line[at++];
        continue;
      }
      ++at;
      bool closed = false;
      while (at < line.size()) {
        const char c = line[at++];
        if (c == '"') {
          closed = true;
          break;
        }
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // quoted part.
        if (c == '\\' && at < line.size()) {
          token += line[at++];
          continue;
        }
        token += c;
      }
      if (!closed) return false;
    }
    tokens.push_back(token);
  }
  return true;
}

// Accepts digits alone, so a sign, a space or a decimal point is refused. The limit of six
// characters keeps the sum at 999999 or less, which cannot overflow an int. `out` is left
// untouched on failure.
bool ParseInt(const std::string& text, int low, int high, int& out) {
  if (text.empty() || text.size() > 6) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return false;
  out = value;
  return true;
}

bool ParseNumber(const std::string& text, double low, double high, double& out) {
  if (text.empty()) return false;
  std::istringstream in(text);
  // The classic locale makes '.' the decimal point whatever the program's global locale is.
  in.imbue(std::locale::classic());
  double value = 0;
  // Requiring the end of the input after the number rejects trailing characters, so "12px" fails
  // although 12 was read from it.
  if (!(in >> value) || !in.eof() || !std::isfinite(value) || value < low || value > high) return false;
  out = value;
  return true;
}

// Six digits give an opaque colour and eight carry their own alpha first: "#1E90FF" becomes
// 0xFF1E90FF, "#801E90FF" stays 0x801E90FF. Digits may be in either case.
bool ParseColor(const std::string& text, std::uint32_t& out) {
  if (text.size() != 7 && text.size() != 9) return false;
  if (text[0] != '#') return false;
  std::uint32_t value = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return false;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  out = text.size() == 7 ? 0xFF000000u | value : value;
  return true;
}

// Keeps empty parts, so "a,,b" gives three parts and an empty text gives one empty part. Callers
// depend on this to notice a missing or surplus field, and may read parts[0] without a check.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Tells the forms apart by the number of ':' parts: one is a solid colour, three are a gradient's
// name and its two ends. On failure `out` may already be partly changed; that does no harm because
// the parser drops a face or layer whose setting failed.
bool ParsePaint(const std::string& text, Paint& out) {
  if (text == "none") {
    out = Paint{};
    return true;
  }
  const std::vector<std::string> parts = Split(text, ':');
  if (parts.size() == 1) {
    out.kind = Paint::Kind::Solid;
    return ParseColor(parts[0], out.from);
  }
  if (parts.size() != 3) return false;
  if (parts[0] == "vgradient") out.kind = Paint::Kind::VerticalGradient;
  else if (parts[0] == "hgradient") out.kind = Paint::Kind::HorizontalGradient;
  else return false;
  return ParseColor(parts[1], out.from) && ParseColor(parts[2], out.to);
}

// The text must be longer than the ending, so ".png" alone does not count. ValidPath needs this
// too, since it reads path[0] right after these tests.
bool EndsWith(const std::string& text, const char* end) {
  const size_t n = std::strlen(end);
  return text.size() > n && text.compare(text.size() - n, n, end) == 0;
}

// A path inside the output folder: relative, no "..", ending ".png" (or ".ico": the PNG in an icon file).
bool ValidPath(const std::string& path) {
  if (!EndsWith(path, ".png") && !EndsWith(path, ".ico")) return false;
  if (path[0] == '/' || path.find('\\') != std::string::npos) return false;
  // Splitting at '/' also exposes a doubled slash as an empty part, so "a//b.png" is refused along
  // with "a/../b.png".
  for (const std::string& part : Split(path, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

const std::map<std::string, Shape>& Shapes() {
  static const std::map<std::string, Shape> shapes = {
      {"rect", Shape::Rect},       {"roundrect", Shape::RoundRect}, {"ellipse", Shape::Ellipse},
      {"triangle", Shape::Triangle}, {"speaker", Shape::Speaker},   {"head", Shape::Head},
      {"check", Shape::Check},     {"arrow", Shape::Arrow},         {"cross", Shape::Cross},
      {"waves", Shape::Waves},       {"sine", Shape::Sine}};
  return shapes;
}

const std::map<std::string, Direction>& Directions() {
  static const std::map<std::string, Direction> directions = {
      {"up", Direction::Up}, {"down", Direction::Down}, {"left", Direction::Left}, {"right", Direction::Right}};
  return directions;
}

// The settings an image's shape and a layer share. Null when `key` is none of them, else the message for
// a bad value or empty when it was taken.
struct ShapeSettings {
  Shape& shape;
  Direction& direction;
  double& radius;
  Paint& fill;
  double& borderWidth;
  std::uint32_t& borderColor;
};

// Has three outcomes, which the callers must keep apart: nullopt means the key belongs to someone
// else and the caller goes on to its own keys, an empty string means the value was stored, and
// other text is the error. The references in `s` let the same code fill a Face or a Layer.
std::optional<std::string> ApplyShape(const ShapeSettings& s, const std::string& key, const std::string& value) {
  if (key == "shape") {
    auto it = Shapes().find(value);
    if (it == Shapes().end()) return "unknown shape '" + value + "'";
    s.shape = it->second;
    return std::string{};
  }
  if (key == "dir") {
    auto it = Directions().find(value);
    if (it == Directions().end()) return "dir must be up, down, left or right";
    s.direction = it->second;
    return std::string{};
  }
  if (key == "radius") return ParseNumber(value, 0, 2048, s.radius) ? "" : "radius must be a number 0 to 2048";
  if (key == "fill") return ParsePaint(value, s.fill) ? "" : "fill must be none, a colour or a gradient";
  if (key == "border") {
    const std::vector<std::string> parts = Split(value, ':');
    if (parts.size() != 2 || !ParseNumber(parts[0], 0, 256, s.borderWidth) || !ParseColor(parts[1], s.borderColor))
      return "border must be W:#colour";
    return std::string{};
  }
  return std::nullopt;
}

std::string ApplyLayer(Layer& layer, const std::string& key, const std::string& value) {
  if (key == "at") {
    const std::vector<std::string> parts = Split(value, ',');
    double* fields[] = {&layer.x, &layer.y, &layer.width, &layer.height};
    // The loop stops at the first bad number, and it is not entered unless there are exactly four
    // parts, so parts[i] stays in range. The box is not compared with the image's size here;
    // whatever lies outside the image is cut off when it is drawn.
    bool good = parts.size() == 4;
    for (size_t i = 0; good && i < 4; ++i) good = ParseNumber(parts[i], 0, 4096, *fields[i]);
    if (!good || layer.width <= 0 || layer.height <= 0) return "at must be X,Y,W,H with W and H above 0";
    return {};
  }
  const ShapeSettings settings{layer.shape, layer.direction, layer.radius, layer.fill, layer.borderWidth, layer.borderColor};
  if (auto message = ApplyShape(settings, key, value)) return *message;
  return "a layer takes at, shape, dir, radius, fill and border, not '" + key + "'";
}

// The message for a bad setting, or empty when it was taken.
std::string Apply(Face& face, const std::string& key, const std::string& value) {
  if (key == "size") {
    const std::vector<std::string> parts = Split(value, 'x');
    if (parts.size() != 2 || !ParseInt(parts[0], 1, 4096, face.width) || !ParseInt(parts[1], 1, 4096, face.height))
      return "size must be WxH, each 1 to 4096";
    return {};
  }
  // Binds the references to this face's own fields, so ApplyShape writes straight into it. The
  // shared keys are tried first, and the keys below belong to an image alone.
  const ShapeSettings settings{face.shape, face.direction, face.radius, face.fill, face.borderWidth, face.borderColor};
  if (auto message = ApplyShape(settings, key, value)) return *message;
  if (key == "inset") return ParseNumber(value, 0, 2048, face.inset) ? "" : "inset must be a number 0 to 2048";
  if (key == "alpha") return ParseInt(value, 0, 255, face.alpha) ? "" : "alpha must be 0 to 255";
  if (key == "text") {
    face.text = sim::Utf8ToUtf16(value);
    return {};
  }
  if (key == "textcolor") return ParseColor(value, face.textColor) ? "" : "textcolor must be a colour";
  if (key == "textsize") return ParseNumber(value, 1, 512, face.textSize) ? "" : "textsize must be 1 to 512";
  if (key == "bold") {
    if (value != "true" && value != "false") return "bold must be true or false";
    face.bold = value == "true";
    return {};
  }
  if (key == "derive") {
    // Starting from an empty list makes a second derive setting on the line replace the first one.
    // An empty value is an error, because Split returns one empty rule for it.
    face.derive.clear();
    for (const std::string& rule : Split(value, ',')) {
      if (rule != "over" && rule != "down" && rule != "disabled") return "derive takes over, down and disabled";
      if (std::find(face.derive.begin(), face.derive.end(), rule) != face.derive.end()) return "derive names '" + rule + "' twice";
      face.derive.push_back(rule);
    }
    return {};
  }
  return "unknown setting '" + key + "'";
}

// ---- Colours of derived faces ----

std::uint32_t MapColor(std::uint32_t argb, const std::string& rule) {
  const std::uint32_t a = argb >> 24;
  double r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  auto pack = [a](double r, double g, double b) {
    auto c = [](double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
    return a << 24 | c(r) << 16 | c(g) << 8 | c(b);
  };
  if (rule == "over") return pack(r + (255 - r) * 0.2, g + (255 - g) * 0.2, b + (255 - b) * 0.2);
  if (rule == "down") return pack(r * 0.8, g * 0.8, b * 0.8);
  // Disabled: a darker grey, so that the disabled text colour still reads on it.
  const double grey = (0.299 * r + 0.587 * g + 0.114 * b) * 0.5;
  return pack(grey, grey, grey);
}

// Cuts four characters, the length of both endings ValidPath admits, so the path must have passed
// that check. "btn/ok.png" with "over" gives "btn/ok_over.png"; an icon's derived faces are also
// named .png and are therefore written as plain PNG files.
std::string DerivedPath(const std::string& path, const std::string& rule) {
  return path.substr(0, path.size() - 4) + "_" + rule + ".png";
}

// ---- Drawing ----

void SetColor(cairo_t* cr, std::uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        (argb >> 24) / 255.0);
}

struct Box {
  double x, y, w, h;
};

// Must not be called with Kind::None, which would be taken for a horizontal gradient; DrawShape
// tests for it first. A gradient runs from one edge of `box` to the opposite one, so its end
// colours lie exactly on the edges of the shape's box.
void SetPaint(cairo_t* cr, const Paint& paint, const Box& box) {
  if (paint.kind == Paint::Kind::Solid) {
    SetColor(cr, paint.from);
    return;
  }
  cairo_pattern_t* pattern = paint.kind == Paint::Kind::VerticalGradient
                                 ? cairo_pattern_create_linear(0, box.y, 0, box.y + box.h)
                                 : cairo_pattern_create_linear(box.x, 0, box.x + box.w, 0);
  for (const auto& [offset, argb] : {std::pair{0.0, paint.from}, std::pair{1.0, paint.to}})
    cairo_pattern_add_color_stop_rgba(pattern, offset, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                                      (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
  cairo_set_source(cr, pattern);
  // The context holds its own reference to the pattern after cairo_set_source, so this gives up
  // just the one from creation.
  cairo_pattern_destroy(pattern);
}

// Points are fractions of the box: with b.x = 10 and b.w = 20, u = 0.25 lands at x = 15. It adds a
// closed outline to the current path without clearing what is there.
void Polygon(cairo_t* cr, const Box& b, std::initializer_list<std::pair<double, double>> unitPoints) {
  bool first = true;
  for (const auto& [u, v] : unitPoints) {
    if (first) cairo_move_to(cr, b.x + u * b.w, b.y + v * b.h);
    else cairo_line_to(cr, b.x + u * b.w, b.y + v * b.h);
    first = false;
  }
  cairo_close_path(cr);
}

void Ellipse(cairo_t* cr, double cx, double cy, double rx, double ry) {
  // Scaling by zero would put the Cairo context into an error state, and everything drawn
  // afterwards would be lost.
  if (rx <= 0 || ry <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  // The path survives the restore while the scaling does not, so a later stroke has the same width
  // all round instead of being stretched with the ellipse.
  cairo_restore(cr);
  cairo_close_path(cr);
}

// An arrow's or a triangle's unit points pointing up, turned to `direction`.
std::pair<double, double> Turn(std::pair<double, double> p, Direction direction) {
  const auto [u, v] = p;
  switch (direction) {
    case Direction::Up: return {u, v};
    case Direction::Down: return {u, 1 - v};
    case Direction::Left: return {v, u};
    case Direction::Right: return {1 - v, u};
  }
  return p;
}

void TurnedPolygon(cairo_t* cr, const Box& b, std::vector<std::pair<double, double>> points, Direction direction) {
  for (size_t i = 0; i < points.size(); ++i) {
    const auto [u, v] = Turn(points[i], direction);
    if (i == 0) cairo_move_to(cr, b.x + u * b.w, b.y + v * b.h);
    else cairo_line_to(cr, b.x + u * b.w, b.y + v * b.h);
  }
  cairo_close_path(cr);
}

// Each part of a shape is filled and outlined in turn, so a later part covers the inside of an earlier one.
using Part = std::function<void(cairo_t*)>;

// Returns path builders which only add to the current path; DrawShape does the filling and
// stroking. The lambdas hold the box by copy because they run after this function has returned.
// `direction` matters to the triangle, arrow and waves alone, and `radius` to the rounded
// rectangle alone.
std::vector<Part> Parts(Shape shape, Direction direction, double radius, const Box& b) {
  switch (shape) {
    case Shape::Rect: return {[b](cairo_t* cr) { cairo_rectangle(cr, b.x, b.y, b.w, b.h); }};
    case Shape::RoundRect:
      // The radius is limited to half the shorter side, so that opposite corners cannot overlap:
      // radius 20 in a 30 by 16 box becomes 8. The four arcs go clockwise from the top right, and
      // Cairo joins each to the next with a straight line, which forms the sides.
      return {[b, r = std::min({radius, b.w / 2, b.h / 2})](cairo_t* cr) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, b.x + b.w - r, b.y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, b.x + b.w - r, b.y + b.h - r, r, 0, M_PI / 2);
        cairo_arc(cr, b.x + r, b.y + b.h - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, b.x + r, b.y + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
      }};
    case Shape::Ellipse: return {[b](cairo_t* cr) { Ellipse(cr, b.x + b.w / 2, b.y + b.h / 2, b.w / 2, b.h / 2); }};
    case Shape::Triangle:
      return {[b, d = direction](cairo_t* cr) { TurnedPolygon(cr, b, {{0.5, 0}, {1, 1}, {0, 1}}, d); }};
    case Shape::Arrow:  // a chevron
      return {[b, d = direction](cairo_t* cr) {
        TurnedPolygon(cr, b, {{0.5, 0.15}, {0.95, 0.6}, {0.8, 0.75}, {0.5, 0.45}, {0.2, 0.75}, {0.05, 0.6}}, d);
      }};
    case Shape::Waves:  // three sound waves running toward `dir` from the opposite side's middle
      return {[b, d = direction](cairo_t* cr) {
        const bool across = d == Direction::Left || d == Direction::Right;
        // `s` is the outermost radius. An arc of 45 degrees to either side is about 1.414 times
        // its radius across, so dividing by 1.42 keeps it inside the box. For Right in a 20 by 20
        // box, s is about 14.08 and the centre lies 2.96 from the left edge, which leaves the same
        // gap on the right.
        const double s = across ? std::min(b.w, b.h / 1.42) : std::min(b.h, b.w / 1.42);
        double cx = b.x + b.w / 2, cy = b.y + b.h / 2, towards = 0;
        switch (d) {
          case Direction::Right: cx = b.x + (b.w - s) / 2, towards = 0; break;
          case Direction::Left: cx = b.x + (b.w + s) / 2, towards = M_PI; break;
          case Direction::Up: cy = b.y + (b.h + s) / 2, towards = -M_PI / 2; break;
          case Direction::Down: cy = b.y + (b.h - s) / 2, towards = M_PI / 2; break;
        }
        for (const auto& [inner, outer] : {std::pair{0.3, 0.45}, std::pair{0.6, 0.75}, std::pair{0.88, 1.0}}) {
          // Each wave is a closed band: out along the outer arc, then back along the inner one in
          // the opposite sense. The new sub-path prevents a line from the previous wave to this
          // one.
          cairo_new_sub_path(cr);
          cairo_arc(cr, cx, cy, outer * s, towards - M_PI / 4, towards + M_PI / 4);
          cairo_arc_negative(cr, cx, cy, inner * s, towards + M_PI / 4, towards - M_PI / 4);
          cairo_close_path(cr);
        }
      }};
    case Shape::Cross:  // two crossing bars, as in "left out"
      return {[b](cairo_t* cr) {
        Polygon(cr, b, {{0.0, 0.15}, {0.15, 0.0}, {0.5, 0.35}, {0.85, 0.0}, {1.0, 0.15}, {0.65, 0.5},
                        {1.0, 0.85}, {0.85, 1.0}, {0.5, 0.65}, {0.15, 1.0}, {0.0, 0.85}, {0.35, 0.5}});
      }};
    case Shape::Check:
      return {[b](cairo_t* cr) {
        Polygon(cr, b, {{0.05, 0.55}, {0.2, 0.4}, {0.4, 0.6}, {0.8, 0.1}, {0.95, 0.25}, {0.4, 0.9}});
      }};
    case Shape::Sine:  // one period, rising first, as a band along the curve
      return {[b](cairo_t* cr) {
        constexpr int kSteps = 32;
        // The amplitude leaves room for the line's thickness. In a box 24 high the line is 4 thick
        // and the amplitude 10, so the band's edges reach 12 above and below the middle, exactly
        // the box's limits.
        const double thickness = std::max(1.6, b.h / 6), amplitude = (b.h - thickness) / 2, middle = b.y + b.h / 2;
        // The sine is subtracted because y grows downwards; this makes the curve rise first.
        const auto y = [&](int i) { return middle - amplitude * std::sin(2 * M_PI * i / kSteps); };
        for (int i = 0; i <= kSteps; ++i) {
          const double x = b.x + b.w * i / kSteps;
          if (i == 0) cairo_move_to(cr, x, y(i) - thickness / 2);
          else cairo_line_to(cr, x, y(i) - thickness / 2);
        }
        // Goes back from right to left along the lower edge, so that the closed path encloses the
        // band instead of crossing itself.
        for (int i = kSteps; i >= 0; --i) cairo_line_to(cr, b.x + b.w * i / kSteps, y(i) + thickness / 2);
        cairo_close_path(cr);
      }};
    case Shape::Speaker:  // a box, its cone, and two sound waves
      return {[b](cairo_t* cr) {
                Polygon(cr, b, {{0.08, 0.35}, {0.32, 0.35}, {0.58, 0.1}, {0.58, 0.9}, {0.32, 0.65}, {0.08, 0.65}});
              },
              [b](cairo_t* cr) {
                // The waves are centred on the wide end of the cone, at 0.58 of the width. They
                // scale with the shorter side, so they stay circular in an oblong box; in a square
                // one they reach 0.58 + 0.33 = 0.91 of the width.
                const double cx = b.x + 0.58 * b.w, cy = b.y + 0.5 * b.h, s = std::min(b.w, b.h);
                for (const auto& [inner, outer] : {std::pair{0.12, 0.19}, std::pair{0.26, 0.33}}) {
                  cairo_new_sub_path(cr);
                  cairo_arc(cr, cx, cy, outer * s, -M_PI / 4, M_PI / 4);
                  cairo_arc_negative(cr, cx, cy, inner * s, M_PI / 4, -M_PI / 4);
                  cairo_close_path(cr);
                }
              }};
    case Shape::Head:  // seen from above: ears, the nose pointing up, then the head over them
      return {[b](cairo_t* cr) {
                const double s = std::min(b.w, b.h), cx = b.x + b.w / 2, cy = b.y + b.h / 2;
                // An ear spans 0.28 to 0.44 of `s` from the centre and the head reaches 0.34, so
                // with an opaque fill only the outer part remains visible. The nose works
                // likewise: its tip is at 0.46 and the head's top at 0.38. The order of the parts
                // must stay as it is.
                Ellipse(cr, cx - 0.36 * s, cy, 0.08 * s, 0.14 * s);
                Ellipse(cr, cx + 0.36 * s, cy, 0.08 * s, 0.14 * s);
              },
              [b](cairo_t* cr) {
                const double s = std::min(b.w, b.h), cx = b.x + b.w / 2, cy = b.y + b.h / 2;
                cairo_move_to(cr, cx - 0.1 * s, cy - 0.3 * s);
                cairo_line_to(cr, cx, cy - 0.46 * s);
                cairo_line_to(cr, cx + 0.1 * s, cy - 0.3 * s);
                cairo_close_path(cr);
              },
              [b](cairo_t* cr) {
                const double s = std::min(b.w, b.h);
                Ellipse(cr, b.x + b.w / 2, b.y + b.h / 2, 0.34 * s, 0.38 * s);
              }};
  }
  return {};
}

void DrawLabel(cairo_t* cr, const Face& face) {
  if (face.text.empty()) return;
  sim::text::FontSpec font;
  font.face = u"Tahoma";
  font.pixelSize = face.textSize;
  font.bold = face.bold;
  sim::text::LayoutOptions options;
  options.width = face.width;
  options.align = sim::text::Align::Center;
  const sim::text::Layout layout(font, face.text, options);
  SetColor(cr, face.textColor);
  // Centres the label in the whole image, regardless of inset or layers. Rounding down keeps the
  // unshifted label on a whole pixel: a layout 15 high in a 24 high image starts at 4, not 4.5,
  // and a pressed face then moves it to 5.
  layout.Draw(cr, face.textOffsetX, std::floor((face.height - layout.Height()) / 2) + face.textOffsetY);
}

}  // namespace

// Works line by line and goes on after an error, so one run reports the problems of all lines,
// though just the first bad setting of each. Faces that parsed well are returned even when there
// are errors; the caller has to look at `errors` before using them.
ParseResult ParseDescription(const std::string& text) {
  ParseResult result;
  // Holds the output paths claimed so far, derived ones included, compared as exact text.
  std::set<std::string> paths;
  std::istringstream in(text);
  std::string line;
  int lastImageLine = 0;  // a '+' line belongs to the image of this line
  for (int number = 1; std::getline(in, line); ++number) {
    // The file is read in binary, so lines ending in CR LF still carry the CR here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string where = "line " + std::to_string(number) + ": ";
    std::vector<std::string> tokens;
    if (!Tokenize(line, tokens)) {
      result.errors.push_back(where + "a quote is not closed");
      continue;
    }
    if (tokens.empty()) continue;
    if (tokens[0] == "+") {
      if (lastImageLine == 0) {
        result.errors.push_back(where + "a '+' line adds to the image above it, and there is none");
        continue;
      }
      // The image's own error is reported already.
      if (result.faces.empty() || result.faces.back().line != lastImageLine) continue;
      Layer layer;
      bool placed = false;
      std::string message;
      for (size_t i = 1; i < tokens.size() && message.empty(); ++i) {
        // Splits at the first '=', so a value may itself contain that character.
        const size_t equals = tokens[i].find('=');
        if (equals == std::string::npos) {
          message = "'" + tokens[i] + "' is not key=value";
          break;
        }
        // Remembers that `at` was given, since a layer without it would keep its default empty box
        // and silently draw nothing.
        placed = placed || tokens[i].compare(0, equals, "at") == 0;
        message = ApplyLayer(layer, tokens[i].substr(0, equals), tokens[i].substr(equals + 1));
      }
      if (message.empty() && !placed) message = "a layer needs at=X,Y,W,H";
      if (!message.empty()) result.errors.push_back(where + message);
      else result.faces.back().layers.push_back(layer);
      continue;
    }
    // Set before the image line is checked, so that '+' lines under a rejected image are
    // recognised as belonging to it and skipped, rather than added to the previous good image.
    lastImageLine = number;
    Face face;
    face.line = number;
    face.path = tokens[0];
    if (!ValidPath(face.path)) {
      result.errors.push_back(where + "'" + face.path + "' is not a relative path ending .png or .ico inside the folder");
      continue;
    }
    bool good = true;
    for (size_t i = 1; i < tokens.size() && good; ++i) {
      const size_t equals = tokens[i].find('=');
      std::string message = equals == std::string::npos
                                ? "'" + tokens[i] + "' is not key=value"
                                : Apply(face, tokens[i].substr(0, equals), tokens[i].substr(equals + 1));
      if (!message.empty()) {
        result.errors.push_back(where + message);
        good = false;
      }
    }
    if (!good) continue;
    // ParseInt refuses a size below 1, so a width of 0 can only mean that no size was given.
    if (face.width == 0) {
      result.errors.push_back(where + "size is missing");
      continue;
    }
    // Expanding here catches clashes with derived names too: a.png with derive=over collides with
    // a separate line for a_over.png. The expanded faces are then dropped and just the face as
    // written is stored.
    for (const Face& f : Expand(face)) {
      if (!paths.insert(f.path).second) {
        result.errors.push_back(where + "'" + f.path + "' is written twice");
        good = false;
      }
    }
    if (good) result.faces.push_back(face);
  }
  return result;
}

// Copies the whole face, so size, shapes and text stay the same and only colours, label offset and
// opacity differ. Both ends of a fill are mapped whatever its kind, which is harmless because an
// unused colour is not drawn. The layers need the same mapping, or a pictogram would keep its
// normal colours.
Face Derive(const Face& normal, const std::string& rule) {
  Face face = normal;
  face.path = DerivedPath(normal.path, rule);
  face.derive.clear();
  face.fill.from = MapColor(normal.fill.from, rule);
  face.fill.to = MapColor(normal.fill.to, rule);
  face.borderColor = MapColor(normal.borderColor, rule);
  face.textColor = MapColor(normal.textColor, rule);
  for (Layer& layer : face.layers) {
    layer.fill.from = MapColor(layer.fill.from, rule);
    layer.fill.to = MapColor(layer.fill.to, rule);
    layer.borderColor = MapColor(layer.borderColor, rule);
  }
  if (rule == "down") face.textOffsetX = face.textOffsetY = 1;
  // Adding 1 rounds the half upwards: 255 becomes 128, and 1 stays 1.
  if (rule == "disabled") face.alpha = (normal.alpha + 1) / 2;
  return face;
}

std::vector<Face> Expand(const Face& normal) {
  std::vector<Face> faces{normal};
  // The returned faces carry no derive list, so expanding one of them again yields just itself.
  faces[0].derive.clear();
  for (const std::string& rule : normal.derive) faces.push_back(Derive(normal, rule));
  return faces;
}

namespace {

// A shape filled and outlined in `outer`; the outline lies inside the box.
void DrawShape(cairo_t* cr, const Layer& shape, const Box& outer) {
  // Cairo strokes half the width on each side of the path, so the path is moved in by that half. A
  // border of 2 in a box 20 wide gives a path 18 wide starting at 1, and the stroke covers 0 to 2.
  // A border that uses up the whole box leaves nothing to draw.
  const double edge = shape.borderWidth / 2;
  const Box box{outer.x + edge, outer.y + edge, outer.w - 2 * edge, outer.h - 2 * edge};
  if (box.w <= 0 || box.h <= 0) return;
  for (const Part& part : Parts(shape.shape, shape.direction, shape.radius, box)) {
    cairo_new_path(cr);
    part(cr);
    if (shape.fill.kind != Paint::Kind::None) {
      SetPaint(cr, shape.fill, box);
      // Preserves the path because the outline below strokes the same one.
      cairo_fill_preserve(cr);
    }
    if (shape.borderWidth > 0) {
      SetColor(cr, shape.borderColor);
      cairo_set_line_width(cr, shape.borderWidth);
      // Mitred joins keep a rectangle's corners square; on the pointed shapes they could stick out
      // far beyond the box, so those get round joins.
      cairo_set_line_join(cr, shape.shape == Shape::Rect ? CAIRO_LINE_JOIN_MITER : CAIRO_LINE_JOIN_ROUND);
      cairo_stroke_preserve(cr);
    }
    cairo_new_path(cr);
  }
}

}  // namespace

sim::gui::Image Render(const Face& face) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, face.width, face.height);
  cairo_t* cr = cairo_create(surface);
  // Everything is drawn into a group first and the image's alpha is applied once to the finished
  // picture. Applying it to each shape instead would let lower shapes show through the ones above
  // them.
  cairo_push_group(cr);
  // Wraps the image's own shape as a Layer, so that DrawShape serves both. The values follow the
  // order of Layer's members, which must not change without this line; the four zeros are its box,
  // which DrawShape takes as a separate argument instead.
  const Layer own{face.shape, face.direction, face.radius, 0, 0, 0, 0, face.fill, face.borderWidth, face.borderColor};
  DrawShape(cr, own, Box{face.inset, face.inset, face.width - 2 * face.inset, face.height - 2 * face.inset});
  for (const Layer& layer : face.layers) DrawShape(cr, layer, Box{layer.x, layer.y, layer.width, layer.height});
  DrawLabel(cr, face);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, face.alpha / 255.0);
  cairo_destroy(cr);
  // Pending drawing has to be finished before the pixels are read directly.
  cairo_surface_flush(surface);

  sim::gui::Image image;
  image.width = face.width;
  image.height = face.height;
  image.argb.resize(static_cast<size_t>(face.width) * face.height);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Copied row by row because Cairo's stride may be larger than width * 4. The data belongs to the
  // surface, so it is destroyed only after the copy.
  for (int y = 0; y < face.height; ++y)
    std::memcpy(&image.argb[static_cast<size_t>(y) * face.width], data + static_cast<size_t>(y) * stride,
                static_cast<size_t>(face.width) * 4);
  cairo_surface_destroy(surface);
  return image;
}

// An icon file of one image stored as PNG: the directory header, its one entry, then the PNG's bytes.
// Written beside the target and renamed over it.
bool WriteIcon(const sim::gui::Image& image, const std::filesystem::path& target) {
  const std::filesystem::path png = target.string() + ".png.part";
  const std::filesystem::path part = target.string() + ".part";
  // The PNG writer works on a file name, so the image goes through a temporary file whose bytes
  // are read back; the header needs their exact count.
  if (!sim::gui::WritePng(image, png.string())) return false;
  std::ifstream in(png, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::error_code ignored;
  std::filesystem::remove(png, ignored);
  if (bytes.empty()) return false;
  // Icon files store numbers with the low byte first, and writing them byte by byte gives that on
  // any machine.
  auto put16 = [](std::string& out, uint32_t v) { out.push_back(char(v & 0xFF)), out.push_back(char(v >> 8 & 0xFF)); };
  auto put32 = [&](std::string& out, uint32_t v) { put16(out, v & 0xFFFF), put16(out, v >> 16); };
  std::string head;
  put16(head, 0), put16(head, 1), put16(head, 1);
  // The size fields are one byte each, and 0 stands for 256; larger images are also written as 0.
  head.push_back(char(image.width >= 256 ? 0 : image.width));
  head.push_back(char(image.height >= 256 ? 0 : image.height));
  head.push_back(0), head.push_back(0);
  put16(head, 1), put16(head, 32);
  // The PNG starts at byte 22, after the 6 bytes of header and the 16 of the single entry. Adding
  // a field or an entry means changing this offset.
  put32(head, uint32_t(bytes.size())), put32(head, 6 + 16);
  {
    // The enclosing block closes the stream before the rename, so the complete file is on its
    // target name and not still open.
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << head << bytes;
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(part, target, error);
  return !error;
}

WriteResult WriteAll(const std::string& description, const std::string& folder) {
  WriteResult result;
  std::ifstream in(description, std::ios::binary);
  if (!in) {
    result.errors.push_back(description + ": cannot be read");
    return result;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const ParseResult parsed = ParseDescription(text);
  for (const std::string& error : parsed.errors) result.errors.push_back(description + ": " + error);
  // Stops before anything is drawn, so a faulty description leaves the folder as it was. From here
  // on a failure concerns one file, and the rest are still written; `written` and `errors` can
  // then both have entries.
  if (!result.errors.empty()) return result;
  for (const Face& normal : parsed.faces) {
    for (const Face& face : Expand(normal)) {
      // Paths in the description may name subfolders, which are created when needed. `written`
      // receives the path as described, without the folder, while an error shows the full target.
      const std::filesystem::path target = std::filesystem::path(folder) / face.path;
      std::error_code error;
      std::filesystem::create_directories(target.parent_path(), error);
      const bool written = EndsWith(face.path, ".ico") ? WriteIcon(Render(face), target)
                                                       : sim::gui::WritePng(Render(face), target.string());
      if (error || !written) {
        result.errors.push_back(target.string() + ": cannot be written");
        continue;
      }
      result.written.push_back(face.path);
    }
  }
  return result;
}

}  // namespace skinart
