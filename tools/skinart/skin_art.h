// The skin's image tool: a readable description, one image per line, drawn with Cairo and the text
// engine into premultiplied ARGB images that always come out the same.
//
// A line: the image's path (relative, ending ".png", or ".ico" for an icon file holding the PNG), then
// key=value settings:
//   size=WxH                 required
//   shape=rect|roundrect|ellipse|triangle|speaker|head|check|arrow|cross|waves|sine     (default rect)
//                            (sine: one period of a sine wave across the box, a line a sixth of its height, 1.6 at least)
//   radius=N                 corner radius of a roundrect (default 4)
//   dir=up|down|left|right   where a triangle, an arrow or waves point (default up)
//   inset=N                  margin between the image's edge and the shape (default 0)
//   fill=none|#RRGGBB|#AARRGGBB|vgradient:C1:C2|hgradient:C1:C2     (default none)
//   border=W:C               outline width and colour, inside the shape's box (default none)
//   alpha=0..255             opacity of the whole image (default 255)
//   text="..." textcolor=C textsize=N bold=true|false     an optional centred label
//   derive=over,down,disabled     also writes <stem>_over.png, <stem>_down.png, <stem>_disabled.png
// A line that begins with "+" draws one more shape over the image above it (before its label), in the box
// at=X,Y,W,H of the image, with shape, dir, radius, fill and border as above; so a pictogram is built up
// from plain shapes.
// A '#' that begins a token starts a comment; a value with spaces is quoted, with \" and \\ inside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/gdi/display.h"

namespace skinart {

enum class Shape { Rect, RoundRect, Ellipse, Triangle, Speaker, Head, Check, Arrow, Cross, Waves, Sine };
enum class Direction { Up, Down, Left, Right };

struct Paint {
  enum class Kind { None, Solid, VerticalGradient, HorizontalGradient };
  Kind kind = Kind::None;
  std::uint32_t from = 0;  // non-premultiplied ARGB; the solid colour, or the top or left end
  std::uint32_t to = 0;    // the bottom or right end of a gradient
};

// A further shape of an image, in its own box.
struct Layer {
  Shape shape = Shape::Rect;
  Direction direction = Direction::Up;
  double radius = 4;
  double x = 0, y = 0, width = 0, height = 0;
  Paint fill;
  double borderWidth = 0;
  std::uint32_t borderColor = 0;
};

struct Face {
  std::string path;
  int width = 0;
  int height = 0;
  Shape shape = Shape::Rect;
  Direction direction = Direction::Up;
  double radius = 4;
  double inset = 0;
  Paint fill;
  double borderWidth = 0;
  std::uint32_t borderColor = 0;
  int alpha = 255;
  std::u16string text;
  std::uint32_t textColor = 0xFF000000;
  double textSize = 12;
  bool bold = false;
  int textOffsetX = 0;  // a pressed face's label sits one pixel lower and to the right
  int textOffsetY = 0;
  std::vector<std::string> derive;  // "over", "down", "disabled"
  std::vector<Layer> layers;        // drawn in order over the shape, under the label
  int line = 0;                     // in the description, for messages
};

struct ParseResult {
  std::vector<Face> faces;  // as written; derived faces come from Expand
  std::vector<std::string> errors;  // "line N: ..."
};

ParseResult ParseDescription(const std::string& text);

// The normal face followed by the faces it derives, in the order of its derive list.
std::vector<Face> Expand(const Face& normal);
// The face that `rule` ("over", "down", "disabled") derives from a normal one: over lightens every colour
// by a fifth toward white, down darkens by a fifth toward black and moves the label by (1, 1), disabled
// turns every colour grey and halves the opacity.
Face Derive(const Face& normal, const std::string& rule);

sim::gui::Image Render(const Face& face);

// Draws every face of the description into `folder`, each file replaced atomically. The paths written,
// or the errors (a description error or a file that could not be written).
struct WriteResult {
  std::vector<std::string> written;
  std::vector<std::string> errors;
};
WriteResult WriteAll(const std::string& description, const std::string& folder);

}  // namespace skinart
