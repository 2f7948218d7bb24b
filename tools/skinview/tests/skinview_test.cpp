// The markup viewer run as a person runs it: the sample dialog as PNG, a scripted wheel over the
// sample list, a file the reader refuses, the checks, and the X11 window showing what the PNG shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

// Runs the viewer as a child process and judges it by its exit code, its two output streams and
// the PNG files it writes. The fixture gives a test its own temporary folder: Write puts markup or
// a script there, View starts the program with that folder, and Read with Near turns a picture
// into pixels to compare. The check tests count and match finding lines that begin with the file's
// name. The window test does not go through View: it copies this environment with its own DISPLAY,
// spawns the viewer, and polls the X server until the dialog is drawn.
extern char** environ;

#include "platform/gui/gdi/image_codec.h"
#include "platform/gui/user_types.h"
#include "platform/testing/private_xvfb.h"
#include "platform/testing/program_run.h"

namespace {

namespace fs = std::filesystem;
using sim::testing::RunProgram;

// Holds one folder per test, made before the body and removed after it. TearDown also runs when an
// ASSERT leaves the body early, so a failed test leaves no files behind.
class SkinViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep test programs that run at the same time out
    // of each other's files.
    folder_ = fs::temp_directory_path() /
              ("skinview_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder of the same name may remain from a run that was killed
    // before TearDown.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Writes the text unchanged and returns the full path. The stream is a temporary, closed at the
  // end of its statement, so the file is complete before the viewer can open it. A name used twice
  // in a test replaces the earlier file, which the loops over cases rely on.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
    return (folder_ / name).string();
  }
  // Takes the arguments by value, because the program's path has to go in front of the ones the
  // test gives.
  sim::testing::ProgramResult View(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), SKINVIEW);
    return RunProgram(arguments, folder_);
  }
  // Names a page where the sample skin lies instead of copying it.
  std::string Sample(const std::string& name) { return std::string(SAMPLE_SKIN) + "/" + name; }

  fs::path folder_;
};

// A decoded picture, its pixels stored row by row from the top. It stays 0 by 0 with no pixels
// when decoding fails, and At does not check its range, so a test has to assert the size before it
// asks for a pixel.
struct Png {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // premultiplied ARGB
  // In a picture 400 wide, At(200, 30) reads index 30 * 400 + 200 = 12200.
  std::uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
};

Png Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses round the first iterator keep this from being parsed as the declaration
  // of a function.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Png png;
  // A failed decode is not reported here; it shows as a width of 0 at the caller's size check.
  if (auto decoded = sim::gdi::DecodeImage(bytes)) {
    png.width = decoded->width;
    png.height = decoded->height;
    png.argb = decoded->argb;
  }
  return png;
}

// Compares alpha, red, green and blue one by one, so a small difference in one channel cannot
// carry into the next. With the default tolerance 0xFF24405C is near 0xFF27405C (red differs by 3)
// but not 0xFF28405C (by 4).
bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

TEST_F(SkinViewTest, TheSampleDialogAsPng) {
  const auto run = View({"--png", (folder_ / "dialog.png").string(), Sample("DesignDialog.rvl")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("DesignDialog.SetWindow(Dialog)"), std::string::npos) << run.out;
  const Png png = Read((folder_ / "dialog.png").string());
  // The size is asserted, not just expected, because the pixel reads below would run past the end
  // of a smaller picture.
  ASSERT_EQ(png.width, 400);
  ASSERT_EQ(png.height, 300);
  EXPECT_TRUE(Near(png.At(200, 30), 0xFF24405C)) << std::hex << png.At(200, 30) << " the dialog's background";
  EXPECT_TRUE(Near(png.At(200, 160), 0xFF3C6E9E)) << std::hex << png.At(200, 160) << " the card";
  // The PNG is the desktop under the window: a rounded corner shows the desktop, not the dialog.
  EXPECT_FALSE(Near(png.At(0, 0), 0xFF24405C, 12)) << std::hex << png.At(0, 0);
  EXPECT_TRUE(Near(png.At(0, 0), png.At(399, 299))) << "all corners alike";
}

TEST_F(SkinViewTest, AScriptedWheelOverTheListMovesARowByOnePage) {
  const std::string before = (folder_ / "before.png").string();
  const std::string after = (folder_ / "after.png").string();
  // The picture without a script is the reference that the scrolled one is measured against.
  ASSERT_EQ(View({"--png", before, Sample("DesignList.rvl")}).exitCode, 0);
  // The move comes first so that the pointer is over the list when the wheel turns.
  const std::string script = Write("wheel.txt", "move 100 120\nwheel -120\nwait 50\n");
  const fs::path frames = folder_ / "frames";
  const auto run = View({"--script", script, "--png", after, "--frames", frames.string(), Sample("DesignList.rvl")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The 30 reported here is the distance the pixel comparison below uses.
  EXPECT_NE(run.out.find("DesignListBox.PanelScroll(1, 30)"), std::string::npos) << run.out;
  const Png a = Read(before), b = Read(after);
  ASSERT_EQ(a.width, 400);
  ASSERT_EQ(b.width, 400);
  // The list's first row starts at (10 + 20 + 10, 10 + 40) in the window.
  const int x = 60, y = 55;
  // After a scroll by 30 the pixel at (60, 55) must be the one that stood at (60, 85) before.
  EXPECT_TRUE(Near(b.At(x, y), a.At(x, y + 30))) << std::hex << b.At(x, y) << " " << a.At(x, y + 30);
  // Guards the comparison above: if both rows had the same colour at this column, it would hold
  // without any scrolling.
  EXPECT_FALSE(Near(b.At(x, y), a.At(x, y)));

  // One PNG per present: the first one, and at least one for each of the smooth scroll's 20 steps.
  int count = 0;
  // The test does not create this folder itself. If the viewer had not made it, the iterator would
  // throw and the test would fail.
  for (const auto& entry : fs::directory_iterator(frames)) {
    ++count;
    EXPECT_EQ(Read(entry.path().string()).width, 400) << entry.path();
  }
  // 1 first present + 20 scroll steps = 21. It is a lower bound, so further repaints do no harm.
  EXPECT_GE(count, 21);
  // Compared exactly, without Near, since both pictures show the same unscrolled page.
  EXPECT_EQ(Read((frames / "frame00000.png").string()).At(x, y), a.At(x, y)) << "the first frame is the built page";
}

// The file opens a window and two canvases and closes none of them, so the reader reaches the end
// of the text while it still waits for an end tag.
TEST_F(SkinViewTest, AFileTheReaderRefusesGivesOneLineAndNoPng) {
  const std::string file =
      Write("cut.rvl", "<Window Name=\"X\" Width=\"50\" Height=\"50\"><Canvas Width=\"10\"><Canvas Width=\"4\">");
  const std::string png = (folder_ / "cut.png").string();
  const auto run = View({"--png", png, file});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cut.rvl"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Expected end-tag start"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("(at \""), std::string::npos) << run.err;
  // Counting line ends proves that the message is a single finished line, with nothing more
  // printed after it.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  // A refused file must not leave an empty or half-drawn picture that a caller could take for a
  // result.
  EXPECT_FALSE(fs::exists(png));
}

// Files of the constructs the reader's subset leaves out: each gets the reader's answer and, where the
// cause is not plain from that, a line that says why.
TEST_F(SkinViewTest, CheckSaysWhyTheReaderRefusesOrSkipsAConstruct) {
  // One corpus file with the exit code and the texts expected for it. An empty list means that the
  // viewer must say nothing about the file.
  struct Case {
    const char* file;
    int exitCode;
    std::vector<std::string> lines;  // each found in the output, in this order
  };
  const std::vector<Case> cases = {
      {"blank.xml", 1, {"the file holds no element"}},
      {"nul_led.xml", 1, {"the file holds no element", "line 1: the file holds NUL bytes: the reader takes UTF-8 only"}},
      {"doctype_led.xml", 1, {"the file holds no element", "line 1: \"<!DOCTYPE\" is no comment: the reader skips it up to the next \"->\""}},
      {"doctype_then_comment.xml", 1, {"line 1: \"<!DOCTYPE\" is no comment"}},
      {"cdata.xml", 1, {"Expected start tag", "line 2: \"<![CDATA[\" is no comment"}},
      {"hyphenated.xml", 1, {"Error while parsing attributes", "line 1: a name is cut at \"-\""}},
      {"utf16.xml", 1, {"Expected start tag", "UTF-16 byte-order mark: the reader takes UTF-8 only"}},
      {"cut.xml", 1, {"Expected end-tag start"}},
      {"deep.xml", 1, {"elements nested 300 levels deep, more than the 256 taken"}},
      {"latin1.xml", 1, {"line 1: byte 133 is not UTF-8: the reader shows such bytes as U+FFFD"}},
      {"comment_and_pi.xml", 0, {}},
  };
  for (const Case& c : cases) {
    const auto run = View({"--check", std::string(XML_CORPUS) + "/" + c.file});
    // The error stream is put first, and the expected texts have to be listed in the order this
    // joined text gives.
    const std::string output = run.err + run.out;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.file << "\n" << output;
    size_t at = 0;
    for (const std::string& line : c.lines) {
      // Each search starts where the last text was found, which enforces the order. A text that
      // occurs only before that point counts as missing.
      at = output.find(line, at);
      EXPECT_NE(at, std::string::npos) << c.file << ": " << line << "\n" << output;
      // A start of npos would make every later text fail as well and bury the first real miss.
      if (at == std::string::npos) break;
    }
    // One line each: the file's name starts every line said about it.
    size_t said = 0;
    for (size_t p = output.find(std::string(c.file) + ": "); p != std::string::npos;
         p = output.find(std::string(c.file) + ": ", p + 1))
      ++said;
    // Counts the lines as well as matching them, so an extra finding fails the test even when the
    // expected ones are all there. For utf16.xml, for instance, exactly two are allowed.
    EXPECT_EQ(said, c.lines.size()) << c.file << "\n" << output;
  }
}

TEST_F(SkinViewTest, CheckIsCleanOnTheSampleSkinAndNamesABadAttribute) {
  for (const char* page : {"DesignDialog.rvl", "DesignList.rvl"}) {
    const auto run = View({"--check", Sample(page)});
    EXPECT_EQ(run.exitCode, 0) << page << "\n" << run.out << run.err;
    // A finding is written as the file's name, a colon and a space, then the text. Handler
    // notifications such as DesignDialog.SetWindow(Dialog) have no such separator, so they may
    // appear on a page without findings.
    EXPECT_EQ(run.out.find(": "), std::string::npos) << run.out;
  }
  const std::string file = Write("bad.rvl",
                                 "<Window Name=\"X\" Width=\"50\" Height=\"50\"><Canvas Width=\"10\" Height=\"10\" "
                                 "Wobble=\"3\"/></Window>");
  const auto run = View({"--check", file});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("Canvas: attribute Wobble=\"3\" not taken"), std::string::npos) << run.out;
  // The first and the last occurrence are the same only if there is just one. With no occurrence
  // they would be equal too, which the check above rules out.
  EXPECT_EQ(run.out.find("Wobble"), run.out.rfind("Wobble")) << "one problem, named once";
}

// Texts the reader takes leniently (a number with letters after it, a colour that is none) and what it
// ignores (a negative size, the first of a repeated attribute) are findings, one line each.
TEST_F(SkinViewTest, CheckNamesAValueTheReaderReadsOtherwiseThanWritten) {
  // The attributes are added to the end of a finished TextBlock, and the finding is the text
  // expected after the file's name.
  const struct {
    const char* attributes;
    const char* finding;
  } cases[] = {
      {"Left=\"abc\"", "TextBlock: attribute Left=\"abc\": \"abc\" is not a whole number (read as 0)"},
      {"Left=\"10abc\"", "TextBlock: attribute Left=\"10abc\": \"10abc\" is not a whole number (read as 10)"},
      {"Left=\"2147483648\"", "TextBlock: attribute Left=\"2147483648\": \"2147483648\" is past the 32-bit range (read as 2147483647)"},
      {"Left=\"99999999999\"", "TextBlock: attribute Left=\"99999999999\": \"99999999999\" is past the 32-bit range (read as 2147483647)"},
      {"Top=\"-2147483649\"", "TextBlock: attribute Top=\"-2147483649\": \"-2147483649\" is past the 32-bit range (read as -2147483648)"},
      {"FontSize=\"NaN\"", "TextBlock: attribute FontSize=\"NaN\": \"NaN\" is not a number (read as 0)"},
      {"Foreground=\"#GGGGGGGG\"",
       "TextBlock: attribute Foreground=\"#GGGGGGGG\": \"#GGGGGGGG\" is not a colour (read as #00000000)"},
      {"Width=\"-5\"", "TextBlock: attribute Width=\"-5\": a negative size"},
      {"Top=\"3\" Top=\"4\"", "element \"TextBlock\": attribute Top given more than once"},
  };
  for (const auto& c : cases) {
    // The element already has Left, Top and Width, so a case that sets one of them repeats it. The
    // reader ignores the first, so the value under test has to come last.
    const std::string file = Write("value.rvl", std::string("<Window Name=\"Page\" Width=\"200\" Height=\"80\">"
                                                            "<TextBlock Name=\"T\" Left=\"4\" Top=\"4\" Width=\"60\" "
                                                            "Height=\"20\" Text=\"T\" ") +
                                                    c.attributes + "/></Window>");
    const auto run = View({"--check", file});
    EXPECT_EQ(run.exitCode, 1) << c.attributes << "\n" << run.out << run.err;
    // Looks for the expected finding without counting lines, because a repeated attribute can
    // bring a finding of its own.
    EXPECT_NE(run.out.find(file + ": " + c.finding), std::string::npos) << c.attributes << "\n" << run.out;
  }
}

// Geometry the drawing layer cannot take as it stands: a drop button left of the box's own image, and
// sizes at the end of the integer range, whose edges must not wrap round (the sanitizer tree reports the
// overflow). Drawn and checked without a crash.
TEST_F(SkinViewTest, CheckAndPngTakeGeometryAtTheEdgesOfTheRange) {
  // The box is wider than its 160-pixel background image, as the panel's own boxes are.
  const std::string combo = "<ComboBox Name=\"C\" Left=\"4\" Top=\"10\" Width=\"188\" Height=\"24\" "
                            "Image.Background=\"ComboBox\\Label.png\" Label.Left=\"8\" Label.Width=\"124\" "
                            "Label.Height=\"24\" Dropbutton.Top=\"4\" Dropbutton.Width=\"16\" Dropbutton.Height=\"16\" "
                            "Dropbutton.Image.Normal=\"ComboBox\\Drop.png\" Dropbutton.Left=";
  // The right edge would be 150 + 2147483647, which is past the 32-bit range.
  const std::string far = "Left=\"150\" Top=\"10\" Width=\"2147483647\" Height=\"20\"";
  // These elements are only required to be survived: no finding is asked for, just an ordinary end
  // of the program in both modes.
  const std::string elements[] = {
      combo + "\"0\"/>",
      combo + "\"20\"/>",
      combo + "\"99\"/>",
      "<TextBlock Name=\"Far\" " + far + " Text=\"Far\"/>",
      "<Canvas Name=\"Far\" " + far + " Background.Image=\"Panel\\Background.png\"/>",
      "<TextBox Name=\"Far\" " + far + " BackgroundImage=\"TextBox\\Back.png\" Text=\"Far\"/>",
      "<Slider Name=\"Far\" " + far + " Image.Bar.Normal=\"Slider\\Bar.png\" Image.Thumb.Normal=\"Slider\\Thumb.png\"/>",
  };
  // Boxes at the range's ends moved into the window or by their container, and one whose edges are both
  // the range's start: each keeps the finding its place gives.
  const struct {
    // The exact amounts are the far edge less the window's size: for Wide 150 + 32768 - 200 =
    // 32718, for Tall 10 + 40000 - 80 = 39930.
    std::string element;
    const char* finding;
  } placed[] = {
      {"<TextBlock Name=\"Far\" Left=\"2147483600\" Top=\"4\" Width=\"80\" Height=\"20\" Text=\"Far\"/>",
       "Far: outside its window by "},
      {"<TextBlock Name=\"Low\" Left=\"-2147483648\" Width=\"-2147483648\" Top=\"4\" Height=\"20\" Text=\"Low\"/>",
       "Low: outside its window by "},
      // A panel larger than the largest bitmap still draws, and so is found.
      {"<Canvas Name=\"Wide\" Left=\"150\" Top=\"10\" Width=\"32768\" Height=\"20\" Background.Image=\"Panel\\Background.png\"/>",
       "Wide: outside its window by 32718 px"},
      {"<Canvas Name=\"Tall\" Left=\"10\" Top=\"10\" Width=\"20\" Height=\"40000\" Background.Image=\"Panel\\Background.png\"/>",
       "Tall: outside its window by 39930 px"},
      {"<Canvas Name=\"Holder\" Left=\"80\" Top=\"10\" Width=\"100\" Height=\"60\"><TextBlock Name=\"Inner\" "
       "Left=\"2147483647\" Top=\"4\" Width=\"40\" Height=\"20\" Text=\"Inner\"/></Canvas>",
       ""},
  };
  for (const auto& [element, finding] : placed) {
    const std::string file = Write("edge.rvl", "<Window Name=\"Page\" Width=\"200\" Height=\"80\">" + element + "</Window>");
    const auto run = View({"--check", file});
    SCOPED_TRACE(element);
    // A clean page gives 0 and a page with findings 1. Both are accepted here, while a crash gives
    // some other code.
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode << "\n" << run.out << run.err;
    // An empty finding is found at position 0 of any output, so for the Holder case only the exit
    // code and the error stream are tested.
    EXPECT_NE(run.out.find(finding), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;  // the sanitizer tree's report
  }
  for (const std::string& element : elements) {
    const std::string file = Write("edge.rvl", "<Window Name=\"Page\" Width=\"200\" Height=\"80\">" + element + "</Window>");
    for (const char* mode : {"--check", "--png"}) {
      std::vector<std::string> arguments{mode};
      // The output path must come directly after --png and before the page.
      if (std::string(mode) == "--png") arguments.push_back((folder_ / "edge.png").string());
      arguments.push_back(file);
      const auto run = View(arguments);
      SCOPED_TRACE(element + " " + mode);
      EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode << "\n" << run.out << run.err;
    }
  }
}

// The layout check reads what a full repaint drew: each fault of a small page gives its line, naming the
// element, and a page without one gives none.
TEST_F(SkinViewTest, CheckFindsWhatLooksWrongOnAPage) {
  // Stands on every page of the table, taking x 10 to 90 and y 10 to 30. A case's element has to
  // stay clear of it unless an overlap or a cover is what it tests.
  const std::string label = "<TextBlock Name=\"Near\" Left=\"10\" Top=\"10\" Width=\"80\" Height=\"20\" Text=\"Near\" "
                            "Foreground=\"#FFFFFFFF\"/>";
  // Each page is built to have one fault at most. The numbers follow from the 200 by 80 window and
  // the images: Out reaches 170 + 60 - 200 = 30 px past the edge, and a 16 px face drawn 90 px
  // wide is stretched 90 / 16 = 5.6 times.
  const struct {
    const char* name;
    std::string element;
    const char* finding;  // null: none
  } cases[] = {
      {"clean", "<TextBlock Name=\"Far\" Left=\"100\" Top=\"10\" Width=\"80\" Height=\"20\" Text=\"Far\" "
                "Foreground=\"#FFFFFFFF\"/>",
       nullptr},
      {"longer", "<TextBlock Name=\"Long\" Left=\"100\" Top=\"40\" Width=\"40\" Height=\"20\" "
                 "Text=\"A much longer text\" Foreground=\"#FFFFFFFF\"/>",
       "Long: text \"A much longer text\" wider than its box by "},
      {"broken", "<TextBlock Name=\"Split\" Left=\"100\" Top=\"10\" Width=\"50\" Height=\"60\" Text=\"Loudspeakers\" "
                 "TextWrapping=\"Wrap\" Foreground=\"#FFFFFFFF\"/>",
       "Split: text \"Loudspeakers\" breaks a word wider than its box"},
      {"onto", "<TextBlock Name=\"Onto\" Left=\"14\" Top=\"12\" Width=\"80\" Height=\"20\" Text=\"Onto\" "
               "Foreground=\"#FFFFFFFF\"/>",
       "Onto: text \"Onto\" overlaps text \"Near\" of Near by "},
      {"stretched", "<RadioButton Name=\"Wide\" Left=\"100\" Top=\"40\" Width=\"90\" Height=\"16\" "
                    "Image.Uncheck.Normal=\"Radio\\Off.png\" Image.Check.Normal=\"Radio\\On.png\"/>",
       "Wide: face image 16x16 drawn at 90x16, stretched by 5.6 times"},
      {"faint", "<TextBlock Name=\"Faint\" Left=\"100\" Top=\"40\" Width=\"80\" Height=\"20\" Text=\"Faint\" "
                "Background=\"#FF808080\" Foreground=\"#FF909090\"/>",
       "Faint: text \"Faint\" has a contrast of "},
      {"outside", "<TextBlock Name=\"Out\" Left=\"170\" Top=\"40\" Width=\"60\" Height=\"20\" Text=\"Out\" "
                  "Foreground=\"#FFFFFFFF\"/>",
       "Out: outside its window by 30 px"},
      {"covered", "<Canvas Name=\"Cover\" Left=\"40\" Top=\"5\" Width=\"60\" Height=\"30\" "
                  "Background.Image=\"Panel\\Background.png\"/>",
       "Near: text \"Near\" is covered by the background of Cover by "},
      // Scrolled out of its container, below the window's edge: nothing of it shows.
      {"cut away", "<Canvas Name=\"List\" Left=\"100\" Top=\"40\" Width=\"60\" Height=\"20\">"
                   "<TextBlock Name=\"Below\" Left=\"0\" Top=\"30\" Width=\"60\" Height=\"20\" Text=\"Below\" "
                   "Foreground=\"#FFFFFFFF\"/></Canvas>",
       nullptr},
  };
  for (const auto& c : cases) {
    // The label is written before the case's element, so the element is drawn over it. The covered
    // case needs this order.
    const std::string file = Write(std::string(c.name) + ".rvl", "<Window Name=\"Page\" Width=\"200\" Height=\"80\">" +
                                                                     label + c.element + "</Window>");
    const auto run = View({"--check", file});
    // Beside the handlers' notifications, one line per finding.
    int findings = 0;
    for (size_t at = run.out.find(file + ": "); at != std::string::npos; at = run.out.find(file + ": ", at + 1)) ++findings;
    EXPECT_EQ(run.exitCode, c.finding ? 1 : 0) << c.name << "\n" << run.out << run.err;
    // Exactly one finding is allowed, so a fault that also sets off a second check fails here.
    EXPECT_EQ(findings, c.finding ? 1 : 0) << c.name << "\n" << run.out;
    if (c.finding) {
      EXPECT_NE(run.out.find(file + ": " + c.finding), std::string::npos) << c.name << "\n" << run.out;
    }
  }
}

// The viewer's window on a display: its pixels, read back from the X server, as straight RGB.
std::vector<std::uint32_t> WindowPixels(xcb_connection_t* c, xcb_window_t window, int width, int height) {
  // The X server refuses the request for a window that is not viewable or is smaller than the
  // asked area. The reply is then null and the result empty, which the caller takes as not ready
  // yet.
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u), nullptr);
  std::vector<std::uint32_t> pixels;
  if (!reply) return pixels;
  const int length = xcb_get_image_data_length(reply);
  const std::uint8_t* data = xcb_get_image_data(reply);
  // Expects 4 bytes a pixel, so 400 by 300 needs 480000 bytes. A server with fewer bytes a pixel
  // gives an empty result instead of a read past the data.
  if (length >= width * height * 4) {
    pixels.resize(static_cast<size_t>(width) * height);
    for (int i = 0; i < width * height; ++i)
      pixels[i] = data[i * 4] | (data[i * 4 + 1] << 8) | (data[i * 4 + 2] << 16);
  }
  // The reply belongs to the caller and the data pointer leads into it, so it is freed only after
  // the pixels are copied.
  free(reply);
  return pixels;
}

TEST_F(SkinViewTest, TheWindowShowsWhatThePngShows) {
  sim::testing::PrivateXvfb xvfb;
  if (!xvfb.Running()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)";
  const std::string png = (folder_ / "dialog.png").string();
  // The picture to compare with is made first, before a second viewer runs on the private display.
  ASSERT_EQ(View({"--png", png, Sample("DesignDialog.rvl")}).exitCode, 0);
  const Png expected = Read(png);
  ASSERT_EQ(expected.width, 400);

  const std::string display = "DISPLAY=" + xvfb.Display();
  // Copies the environment without its DISPLAY and then adds the private server's, so the child
  // finds only one entry and cannot open its window on the user's own screen.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.push_back(*e);
  env.push_back(display);
  std::vector<char*> envp;
  // The pointers lead into the strings of env, so env must not change between here and the spawn.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // These are variables and not literals because argv takes pointers to writable characters.
  std::string program = SKINVIEW, option = "--window", file = Sample("DesignDialog.rvl");
  char* argv[] = {program.data(), option.data(), file.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number itself, with 0 for success, and does not set errno.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  xcb_connection_t* c = xcb_connect(xvfb.Display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  std::vector<std::uint32_t> shown;
  // Tries up to 300 times with 20 ms between, so at least 6 seconds pass before it gives up. It
  // ends as soon as a window shows the dialog.
  for (int attempt = 0; attempt < 300 && shown.empty(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) continue;
    xcb_window_t* children = xcb_query_tree_children(tree);
    // Looks only at direct children of the root. The colour test below, not a title or an id,
    // decides which of them is the viewer's.
    for (int i = 0; i < xcb_query_tree_children_length(tree) && shown.empty(); ++i) {
      std::vector<std::uint32_t> pixels = WindowPixels(c, children[i], 400, 300);
      // Wait for the first frame: the dialog's colour in the middle of its top band.
      if (!pixels.empty() && Near(0xFF000000 | pixels[30 * 400 + 200], 0xFF24405C)) shown = pixels;
    }
    free(tree);
  }
  xcb_disconnect(c);
  ::kill(pid, SIGTERM);
  // The child is ended and waited for before the result is asserted, so a failed comparison leaves
  // neither a running viewer nor a zombie. Its status is not judged, since the signal ended it.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_FALSE(shown.empty()) << "no window showed the dialog";
  // The points include the dialog's background, the card and a rounded corner. Alpha is set to
  // 0xFF on both sides because the window's pixels carry none, so only the colours are compared.
  for (const POINT p : {POINT{200, 30}, POINT{200, 160}, POINT{21, 61}, POINT{0, 0}, POINT{399, 150}})
    EXPECT_TRUE(Near(0xFF000000 | shown[p.y * 400 + p.x], 0xFF000000 | (expected.At(p.x, p.y) & 0xFFFFFF)))
        << p.x << "," << p.y << ": " << std::hex << shown[p.y * 400 + p.x] << " vs " << expected.At(p.x, p.y);
}

// Clears DISPLAY in the test process for the child to inherit. It stays cleared for tests that run
// later in the same process; the window test passes a DISPLAY of its own.
TEST_F(SkinViewTest, WindowWithoutADisplaySaysSoAndEnds) {
  ::unsetenv("DISPLAY");
  const auto run = View({"--window", Sample("DesignDialog.rvl")});
  // A missing display has its own code, apart from the 1 that a refused file or a finding gives.
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("display"), std::string::npos) << run.err;
}

}  // namespace
