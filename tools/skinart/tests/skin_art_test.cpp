// The skin's image tool: the description's errors, pixels of each shape, fill, border, opacity and label,
// the derived faces, and the same bytes from every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/gui/gdi/image_codec.h"
#include "platform/testing/image_probes.h"
#include "platform/testing/program_run.h"
#include "tools/skinart/skin_art.h"

namespace {

using sim::testing::PixelIs;

// Parses a description that is expected to yield exactly one face and hands that face back.
// Mismatches are recorded with EXPECT, so the caller still runs on. The text may hold '+' lines
// too: they become layers of the one face, not faces of their own.
skinart::Face OneFace(const std::string& line) {
  const skinart::ParseResult parsed = skinart::ParseDescription(line);
  EXPECT_TRUE(parsed.errors.empty()) << (parsed.errors.empty() ? "" : parsed.errors[0]);
  EXPECT_EQ(parsed.faces.size(), 1u);
  // The empty Face keeps a failed parse from indexing an empty vector; the failure is already on
  // record by then.
  return parsed.faces.empty() ? skinart::Face{} : parsed.faces[0];
}

// Reads in binary, so the bytes compare as they lie on disk. A file that cannot be opened gives an
// empty string and no error, so a caller that compares two files has to rule out emptiness itself.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a table of faulty descriptions, then one good description that packs the lenient parts of
// the syntax together.
TEST(SkinArtTest, ADescriptionErrorNamesItsLineAndWhatIsWrong) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"a.png shape=rect", "line 1: size is missing"},
      {"\n\na.png size=10", "line 3: size must be WxH"},
      {"a.png size=0x10", "size must be WxH"},
      {"a.png size=10x10 shape=star", "unknown shape 'star'"},
      {"a.png size=10x10 fill=#12345", "fill must be none, a colour or a gradient"},
      {"a.png size=10x10 fill=vgradient:#FF000000", "fill must be"},
      {"a.png size=10x10 border=2", "border must be W:#colour"},
      {"a.png size=10x10 alpha=256", "alpha must be 0 to 255"},
      {"a.png size=10x10 derive=pressed", "derive takes over, down and disabled"},
      {"a.png size=10x10 colour=#FFFFFF", "unknown setting 'colour'"},
      {"a.png size=10x10 plain", "'plain' is not key=value"},
      {"a.png size=10x10 text=\"open", "a quote is not closed"},
      {"../a.png size=10x10", "is not a relative path"},
      {"/tmp/a.png size=10x10", "is not a relative path"},
      {"a.bmp size=10x10", "is not a relative path ending .png or .ico"},
      {"a.png size=4x4 derive=over\na_over.png size=4x4", "line 2: 'a_over.png' is written twice"},
      {"+ at=0,0,4,4", "line 1: a '+' line adds to the image above it, and there is none"},
      {"a.png size=4x4 shape=star\n+ at=0,0,4,4", "unknown shape 'star'"},  // and no second error
      {"a.png size=4x4\n+ fill=#FF0000", "line 2: a layer needs at=X,Y,W,H"},
      {"a.png size=4x4\n+ at=0,0,0,4", "at must be X,Y,W,H"},
      {"a.png size=4x4\n+ at=1,1,2,2 text=\"x\"", "a layer takes at, shape, dir, radius, fill and border, not 'text'"},
  };
  for (const Case& c : cases) {
    const skinart::ParseResult parsed = skinart::ParseDescription(c.text);
    // Exactly one error, so a fault that also sets off a follow-on error fails the row. It is an
    // ASSERT because the next line reads errors[0]; the first row that breaks it therefore ends
    // the test.
    ASSERT_EQ(parsed.errors.size(), 1u) << c.text;
    EXPECT_NE(parsed.errors[0].find(c.message), std::string::npos) << parsed.errors[0];
  }

  const skinart::ParseResult good = skinart::ParseDescription(
      "# a comment\n\n  b/c.png size=30x12 text=\"Play \\\"all\\\"\" textsize=9.5  # after the settings\r\n");
  ASSERT_TRUE(good.errors.empty());
  ASSERT_EQ(good.faces.size(), 1u);
  EXPECT_EQ(good.faces[0].path, "b/c.png");
  EXPECT_EQ(good.faces[0].text, u"Play \"all\"");
  // 9.5 has an exact binary form, so comparing with == is sound here.
  EXPECT_EQ(good.faces[0].textSize, 9.5);
  EXPECT_EQ(good.faces[0].line, 3);
}

// Renders a row's description and probes single pixels: points well inside the shape must have the
// fill, points outside it must be fully transparent, that is 0.
TEST(SkinArtTest, EachShapeCoversWhatItShouldAndLeavesTheRestTransparent) {
  struct Probe {
    POINT at;
    std::uint32_t expected;  // premultiplied
    // Passed to PixelIs. Flat colours are held to 0; the gradient rows allow 1 or 2 for rounding.
    int tolerance;
  };
  // The line is a whole description, so a row may carry '+' layers after a newline.
  struct Case {
    std::string line;
    std::vector<Probe> probes;
  };
  // As 0xAARRGGBB. At full opacity the premultiplied value equals the plain colour, so one
  // constant serves the opaque probes.
  const std::uint32_t blue = 0xFF0000FF;
  // Gradient values are taken at pixel centres: row 0 of 100 is 0.5/100 * 255 = 1.3, giving 0x01,
  // and row 50 is 50.5/100 * 255 = 128.8, giving 0x81. White at alpha=128 gives 0x80 in all four
  // channels. With inset=5 the 20-pixel triangle's box runs from 5 to 15, so (4, 18) is clear and
  // (6, 14) lies in its lower left corner.
  const Case cases[] = {
      {"r.png size=20x10 fill=#0000FF", {{{0, 0}, blue, 0}, {{19, 9}, blue, 0}}},
      {"r.png size=40x20 shape=roundrect radius=8 fill=#0000FF", {{{0, 0}, 0, 0}, {{39, 19}, 0, 0}, {{20, 10}, blue, 0}, {{8, 0}, blue, 0}}},
      {"e.png size=30x20 shape=ellipse fill=#0000FF", {{{0, 0}, 0, 0}, {{29, 0}, 0, 0}, {{15, 10}, blue, 0}, {{2, 10}, blue, 0}}},
      {"t.png size=20x20 shape=triangle fill=#0000FF", {{{1, 1}, 0, 0}, {{18, 1}, 0, 0}, {{10, 2}, blue, 0}, {{1, 18}, blue, 0}}},
      {"t.png size=20x20 shape=triangle dir=right fill=#0000FF", {{{1, 1}, blue, 0}, {{18, 1}, 0, 0}, {{15, 10}, blue, 0}}},
      {"t.png size=20x20 shape=triangle inset=5 fill=#0000FF", {{{4, 18}, 0, 0}, {{6, 14}, blue, 0}}},
      // a 2-pixel border lies on the outermost two pixels of the box
      {"b.png size=20x20 fill=#00FF00 border=2:#FF0000", {{{0, 0}, 0xFFFF0000, 0}, {{1, 10}, 0xFFFF0000, 0}, {{2, 10}, 0xFF00FF00, 0}}},
      // opacity scales the premultiplied pixel
      {"a.png size=4x4 fill=#FFFFFF alpha=128", {{{2, 2}, 0x80808080, 0}}},
      {"a.png size=4x4 fill=#80FF0000", {{{2, 2}, 0x80800000, 0}}},
      // a gradient runs between its two ends
      {"g.png size=10x100 fill=vgradient:#000000:#FFFFFF", {{{5, 0}, 0xFF010101, 1}, {{5, 50}, 0xFF818181, 2}, {{5, 99}, 0xFFFEFEFE, 1}}},
      {"g.png size=100x10 fill=hgradient:#FF0000:#0000FF", {{{0, 5}, 0xFFFE0001, 1}, {{99, 5}, 0xFF0100FE, 1}}},
      // icons: a body pixel, and the corners stay clear
      {"s.png size=32x32 shape=speaker fill=#0000FF", {{{0, 0}, 0, 0}, {{31, 31}, 0, 0}, {{6, 16}, blue, 0}, {{16, 16}, blue, 0}, {{23, 16}, blue, 0}, {{25, 16}, 0, 0}, {{28, 16}, blue, 0}}},
      {"h.png size=48x48 shape=head fill=#0000FF", {{{0, 0}, 0, 0}, {{24, 24}, blue, 0}, {{24, 6}, blue, 0}, {{7, 24}, blue, 0}, {{40, 24}, blue, 0}}},
      {"c.png size=20x20 shape=check fill=#0000FF", {{{19, 19}, 0, 0}, {{8, 14}, blue, 0}}},
      {"d.png size=20x20 shape=arrow dir=down fill=#0000FF", {{{10, 4}, 0, 0}, {{10, 15}, blue, 0}}},
      {"x.png size=20x20 shape=cross fill=#0000FF", {{{10, 10}, blue, 0}, {{10, 2}, 0, 0}, {{2, 2}, blue, 0}, {{17, 17}, blue, 0}}},
      // waves: three bands, a gap between them, and none behind their centre
      {"w.png size=20x28 shape=waves dir=right fill=#0000FF", {{{7, 14}, blue, 0}, {{10, 14}, 0, 0}, {{13, 14}, blue, 0}, {{18, 14}, blue, 0}, {{1, 2}, 0, 0}}},
      {"w.png size=28x20 shape=waves dir=up fill=#0000FF", {{{14, 12}, blue, 0}, {{14, 9}, 0, 0}, {{14, 1}, blue, 0}, {{14, 19}, 0, 0}}},
      // sine: up through the first half, down through the second, nothing above or below its curve
      {"n.png size=40x20 shape=sine fill=#0000FF",
       {{{10, 2}, blue, 0}, {{10, 17}, 0, 0}, {{20, 2}, 0, 0}, {{20, 17}, 0, 0}, {{30, 17}, blue, 0}, {{30, 2}, 0, 0}}},
      // layers are drawn in order over the image's own shape, each in its own box
      {"l.png size=40x20 fill=#00FF00\n+ at=10,0,20,20 shape=ellipse fill=#0000FF\n  + at=18,8,4,4 fill=#FF0000",
       {{{2, 10}, 0xFF00FF00, 0}, {{12, 10}, blue, 0}, {{11, 1}, 0xFF00FF00, 0}, {{20, 10}, 0xFFFF0000, 0}}},
  };
  for (const Case& c : cases) {
    // Adds the description to a failure message, which would otherwise name only a pixel.
    SCOPED_TRACE(c.line);
    const sim::gui::Image image = skinart::Render(OneFace(c.line));
    // EXPECT lets the remaining probes of the row run after a miss, which shows whether a shape is
    // shifted or absent.
    for (const Probe& p : c.probes) EXPECT_TRUE(PixelIs(image, p.at, p.expected, p.tolerance));
  }
}

// Finds the label's extent on a black image and checks place, size and colour, without depending
// on the exact glyph shapes.
TEST(SkinArtTest, ALabelIsDrawnCentredInItsColour) {
  const sim::gui::Image image =
      skinart::Render(OneFace("l.png size=80x24 fill=#000000 text=\"OK\" textcolor=#FFFFFF textsize=14 bold=true"));
  // The ink is measured against the fill's opaque black.
  const auto ink = sim::testing::BoundsOfInk(image, 0xFF000000, 0);
  ASSERT_TRUE(ink.has_value());
  // The middle of the 80x24 image is (40, 12). The slack is there because the glyphs' ink need not
  // be centred exactly within the space the text takes.
  EXPECT_NEAR((ink->left + ink->right) / 2.0, 40, 2);
  EXPECT_NEAR((ink->top + ink->bottom) / 2.0, 12, 3);
  // A label narrower than half the image also shows that the background was not counted as ink,
  // which would give a width near 80.
  EXPECT_LT(ink->right - ink->left, 40);
  EXPECT_TRUE(sim::testing::BoundsOfColor(image, 0xFFFFFFFF, 0).has_value()) << "glyph cores are the text colour";
}

// A checked box shows a drawn tick: a letter standing in for it reads as text, not as a mark.
TEST(SkinArtTest, ThePanelsCheckedBoxesShowTheirBoxWithADrawnTickNotALetter) {
  const skinart::ParseResult parsed = skinart::ParseDescription(ReadFile(PANEL_SKIN_DESCRIPTION));
  // The streamed errors[0] is evaluated only when the assertion fails, so it is not read from an
  // empty vector.
  ASSERT_TRUE(parsed.errors.empty()) << parsed.errors[0];
  int checked = 0;
  for (const skinart::Face& face : parsed.faces) {
    // The leading slash makes this match the whole file name inside a folder, as in
    // "Settings/Check_on.png".
    if (!face.path.ends_with("/Check_on.png")) continue;
    ++checked;
    // The box of the unchecked face, with the tick drawn inside it.
    EXPECT_EQ(face.shape, skinart::Shape::RoundRect) << face.path;
    // The tick is looked for among the layers, because the face's own shape has to stay the box.
    const bool tick = std::any_of(face.layers.begin(), face.layers.end(),
                                  [](const skinart::Layer& layer) { return layer.shape == skinart::Shape::Check; });
    EXPECT_TRUE(tick) << face.path;
    EXPECT_TRUE(face.text.empty()) << face.path;
  }
  // Without this count the test would pass with nothing checked if the images were renamed or the
  // description came back empty.
  EXPECT_GE(checked, 2);
}

// Expands a normal face into its derived ones, then compares rendered pixels with values worked
// out by hand from the normal colours.
TEST(SkinArtTest, TheOverDownAndDisabledFacesFollowFromTheNormalOne) {
  const skinart::Face normal =
      OneFace("Button/Push.png size=60x20 fill=#406080 border=1:#204060 text=\"Go\" textcolor=#FFFFFF derive=over,down,disabled");
  const std::vector<skinart::Face> faces = skinart::Expand(normal);
  // The normal face comes first and the derived ones follow in the order over, down, disabled; the
  // indexes below rely on it.
  ASSERT_EQ(faces.size(), 4u);
  // The suffix goes in front of the extension and the folder stays.
  EXPECT_EQ(faces[1].path, "Button/Push_over.png");
  EXPECT_EQ(faces[2].path, "Button/Push_down.png");
  EXPECT_EQ(faces[3].path, "Button/Push_disabled.png");

  // Inside the 1-pixel border and far to the left of the centred label, so the probe sees the fill
  // alone.
  const POINT body{5, 10};
  const std::uint32_t base = skinart::Render(faces[0]).At(body.x, body.y);
  EXPECT_EQ(base, 0xFF406080u);
  // 0x40 + (0xFF - 0x40) / 5 = 0x66; 0x60 -> 0x80; 0x80 -> 0x99
  EXPECT_TRUE(PixelIs(skinart::Render(faces[1]), body, 0xFF668099));
  // The pressed face keeps four fifths of a channel: 0x40 is 64 and gives 51 (0x33), 0x60 gives
  // 76.8 (0x4D), 0x80 gives 102.4 (0x66).
  EXPECT_TRUE(PixelIs(skinart::Render(faces[2]), body, 0xFF334D66));
  // grey of (0x40, 0x60, 0x80) is 0x5B, darkened by half to 0x2D; half opacity premultiplies it to 0x17
  const sim::gui::Image disabled = skinart::Render(faces[3]);
  // 0x2D is 45, and 45 * 0x80 / 0xFF is 22.6, which rounds to 0x17; the tolerance of 1 covers
  // rounding at an earlier step.
  EXPECT_TRUE(PixelIs(disabled, body, 0x80171717, 1));

  // a layer's colours follow the same rules
  const std::vector<skinart::Face> layered =
      skinart::Expand(OneFace("L.png size=20x20 fill=#000000 derive=over,disabled\n+ at=5,5,10,10 fill=#406080"));
  // The derive setting stands on the image's own line, yet the layer below it has to be recoloured
  // as well. The layer covers 5 to 15 both ways, so (10, 10) probes the layer and not the black
  // base.
  ASSERT_EQ(layered.size(), 3u);
  EXPECT_TRUE(PixelIs(skinart::Render(layered[1]), POINT{10, 10}, 0xFF668099));
  EXPECT_TRUE(PixelIs(skinart::Render(layered[2]), POINT{10, 10}, 0x80171717, 1));

  // The label's mostly covered pixels: the pressed face darkens the label's colour and its tolerance alike.
  const auto inkNormal = sim::testing::BoundsOfColor(skinart::Render(faces[0]), 0xFFFFFFFF, 40);
  // Four fifths of white is 204, or 0xCC, and four fifths of the tolerance 40 is 32. Scaling both
  // picks out the same glyph pixels in the two faces, so their bounds can be compared.
  const auto inkDown = sim::testing::BoundsOfColor(skinart::Render(faces[2]), 0xFFCCCCCC, 32);
  // Both bounds are optional and are dereferenced below, so this has to stop the test when either
  // is missing.
  ASSERT_TRUE(inkNormal && inkDown);
  EXPECT_EQ(inkDown->left, inkNormal->left + 1) << "the pressed label moves right and down";
  EXPECT_EQ(inkDown->top, inkNormal->top + 1);
}

// Runs the real tool twice into separate folders and compares its output file by file, then with
// the images in the build tree.
TEST(SkinArtTest, EveryRunWritesTheSameBytesAndTheBuildTreeHoldsThem) {
  // The process id keeps test processes that run side by side out of each other's folder.
  const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                     ("skinart-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                      "-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  std::vector<std::filesystem::path> runs = {root / "one", root / "two"};
  for (const auto& folder : runs) {
    // Only the root exists beforehand. The tool makes the output folder itself, and the list can
    // lie in it because the tool writes the list after the images.
    const auto result =
        sim::testing::RunProgram({SKINART_TOOL, SAMPLE_SKIN_DESCRIPTION, folder.string(), "--list", (folder / "images.list").string()}, root);
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }
  const std::string list = ReadFile(runs[0] / "images.list");
  EXPECT_EQ(list, ReadFile(runs[1] / "images.list"));
  std::istringstream lines(list);
  int images = 0;
  // The listed paths are relative, so one list serves both runs and the build tree. The loop
  // header counts the images.
  for (std::string path; std::getline(lines, path); ++images) {
    const std::string one = ReadFile(runs[0] / path);
    // Missing files read as empty and would compare equal, so emptiness is ruled out first.
    ASSERT_FALSE(one.empty()) << path;
    // Comparing inside EXPECT_TRUE keeps the raw image bytes out of the failure message.
    EXPECT_TRUE(one == ReadFile(runs[1] / path)) << path;
    EXPECT_TRUE(one == ReadFile(std::filesystem::path(SAMPLE_SKIN_BUILT) / path)) << path << " in the build tree";
    const auto decoded = sim::gdi::DecodePng(
        std::span(reinterpret_cast<const std::uint8_t*>(one.data()), one.size()));
    EXPECT_TRUE(decoded.has_value()) << path;
  }
  // Two empty lists would pass the comparisons above; this count catches that.
  EXPECT_GE(images, 20);
  std::filesystem::remove_all(root);
}

// Words belong in the language files, so that every culture reads its own; an image of the panel's skin
// carries only a name, code or symbol that stays the same in every language.
TEST(SkinArtTest, ThePanelSkinsImagesCarryNoWordsOnlyFixedNamesCodesAndSymbols) {
  struct Fixed {
    const char* path;  // the image, or the folder and stem that begin several
    const char* why;
  };
  // An entry covers the paths that begin with it: "VS/Step" admits a whole group, "Main/Logo.png"
  // a single image. The check goes by the path alone; the reason is there for whoever extends the
  // table.
  const Fixed fixed[] = {
      {"Menu/TextBox", "the key that does the same with Ctrl"},
      {"MessageBox/", "closing cross and the question, warning and error signs"},
      {"Main/Logo.png", "the product's name"},
      {"Main/SystemTray.ico", "the product's initial"},
      {"Main/Info.png", "the information sign"},
      {"Main/Minimize.png", "the window symbols"},
      {"Main/Close.png", "the window symbols"},
      {"Info/Logo", "the marks of the processing the card licenses"},
      {"Settings/Check_on.png", "a tick"},
      {"EQ/Logo.png", "the effect's mark"},
      {"Status/", "the status strip's effect codes and channel counts"},
      {"DeviceList/HDMI", "the interface's name"},
      {"DeviceList/SPDIF", "the interface's name"},
      {"Menu/JackBoost.png", "a plus"},
      {"Tray/AppClose.png", "the closing cross"},
      {"Surround/SMLogo.png", "the effect's name"},
      {"VS/Speaker", "channel letters"},
      {"VS/Step", "minus and plus"},
      {"FlexBass/Woofer.png", "the channel's code"},
      {"DolbyHPVS/Img", "mode numbers and sizes"},
      {"DTSSS/Diagram", "channel letters"},
  };
  const std::string description = ReadFile(PANEL_SKIN_DESCRIPTION);
  const skinart::ParseResult parsed = skinart::ParseDescription(description);
  ASSERT_TRUE(parsed.errors.empty()) << parsed.errors[0];
  // Guards against a description that could not be read, where the loop below would have nothing
  // to object to.
  ASSERT_GT(parsed.faces.size(), 100u);
  for (const skinart::Face& face : parsed.faces) {
    if (face.text.empty()) continue;
    // rfind with position 0 tries the start of the path only, so it is a prefix test.
    const bool allowed = std::any_of(std::begin(fixed), std::end(fixed),
                                     [&](const Fixed& f) { return face.path.rfind(f.path, 0) == 0; });
    EXPECT_TRUE(allowed) << face.path << " (line " << face.line << ") carries words; give them to the markup";
  }
}

// Drives the tool through a faulty description, a blocked output folder, and two runs that share a
// list.
TEST(SkinArtTest, TheToolReportsADescriptionErrorAndAFolderItCannotWrite) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("skinart-bad-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  {
    // These streams are temporaries and close at the end of their statement, so the files are
    // complete before the tool starts.
    std::ofstream(root / "bad.skinart") << "ok.png size=4x4 fill=#FFFFFF\nno.png size=4x4 shape=star\n";
    std::ofstream(root / "good.skinart") << "sub/ok.png size=4x4 fill=#FFFFFF\n";
    std::ofstream(root / "blocker") << "a file where the folder would go";
  }
  auto bad = sim::testing::RunProgram({SKINART_TOOL, (root / "bad.skinart").string(), (root / "out").string()}, root);
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("line 2: unknown shape 'star'"), std::string::npos) << bad.err;
  EXPECT_FALSE(std::filesystem::exists(root / "out" / "ok.png")) << "nothing is drawn from a faulty description";

  // A regular file in the folder's place makes the writes fail whatever rights the test runs with,
  // which permission bits would not do for root.
  auto blocked = sim::testing::RunProgram({SKINART_TOOL, (root / "good.skinart").string(), (root / "blocker").string()}, root);
  EXPECT_EQ(blocked.exitCode, 1);
  EXPECT_NE(blocked.err.find("cannot be written"), std::string::npos) << blocked.err;

  // A line taken out of the description takes its image out of the folder.
  const auto out = root / "out";
  const auto listed = (out / "art.list").string();
  std::ofstream(root / "two.skinart") << "a.png size=4x4 fill=#FFFFFF\nb.png size=4x4 fill=#FFFFFF\n";
  ASSERT_EQ(sim::testing::RunProgram({SKINART_TOOL, (root / "two.skinart").string(), out.string(), "--list", listed}, root).exitCode, 0);
  // Opening the stream again truncates the file, so only a.png is left in it. The next run finds
  // b.png in the old list but not among its own images and removes it.
  std::ofstream(root / "two.skinart") << "a.png size=4x4 fill=#FFFFFF\n";
  ASSERT_EQ(sim::testing::RunProgram({SKINART_TOOL, (root / "two.skinart").string(), out.string(), "--list", listed}, root).exitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(out / "a.png"));
  EXPECT_FALSE(std::filesystem::exists(out / "b.png"));
  std::filesystem::remove_all(root);
}

}  // namespace

namespace {

// Checks the icon container byte by byte, then has the platform's decoder read the same file.
TEST(SkinArtTest, AnIcoPathIsWrittenAsAnIconFileHoldingThePng) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("skinart-ico-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  std::ofstream(root / "icon.skinart") << "Main/Tray.ico size=16x16 shape=ellipse fill=#FF2F5F9F\n";
  ASSERT_EQ(sim::testing::RunProgram({SKINART_TOOL, (root / "icon.skinart").string(), (root / "out").string()}, root)
                .exitCode,
            0);
  const std::string file = ReadFile(root / "out" / "Main" / "Tray.ico");
  // 22 bytes are the 6-byte icon header plus one 16-byte directory entry; the image data comes
  // after them. The reads below need at least that much.
  ASSERT_GT(file.size(), 22u);
  // Reads a little-endian number of `size` bytes at `at`, highest byte first: 16 00 00 00 gives
  // 0x16, or 22. The cast to an unsigned byte keeps values from 0x80 up from being sign-extended.
  auto word = [&](size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(file[at + i]);
    return v;
  };
  EXPECT_EQ(word(0, 2), 0u);
  EXPECT_EQ(word(2, 2), 1u) << "an icon";
  EXPECT_EQ(word(4, 2), 1u) << "one entry";
  EXPECT_EQ(word(6, 1), 16u);
  EXPECT_EQ(word(7, 1), 16u);
  // The entry's data size takes in the rest of the file, and the offset checked next points right
  // behind the entry, so nothing lies between or after.
  EXPECT_EQ(word(14, 4), file.size() - 22);
  EXPECT_EQ(word(18, 4), 22u);
  // The platform's icon reader takes it.
  const auto decoded =
      sim::gdi::DecodeIco(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 16);
  EXPECT_FALSE(std::filesystem::exists(root / "out" / "Main" / "Tray.ico.tmp"));
  std::filesystem::remove_all(root);
}

}  // namespace
