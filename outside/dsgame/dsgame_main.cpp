// The program image of dsgame: its options from the command line.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "outside/dsgame/dsgame.h"
#include "platform/win32/format_message.h"
#include "platform/win32/process_images.h"

namespace {

// Later options override earlier ones. A value may itself begin with a dash, as in "-angle -90",
// because the word after a key is taken unseen.
DsGameOptions Parse() {
  DsGameOptions options;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // A value that is no number reads as 0 (negative counts and times too), never ends the program.
  auto number = [](const std::u16string& text) {
    const double value = std::strtod(std::string(text.begin(), text.end()).c_str(), nullptr);
    return std::isfinite(value) ? value : 0.0;
  };
  for (int i = 1; i < argc; ++i) {
    const std::u16string key = argv[i];
    const std::u16string value = i + 1 < argc ? argv[i + 1] : u"";
    if (key == u"-nowindow") { options.window = false; continue; }
    // A key at the end of the line without its value, or an empty value, ends the parsing; what
    // was read before it stands.
    if (value.empty()) break;
    ++i;
    // An unknown key is passed over together with its value. Counts are clamped before the cast,
    // since converting a double outside the target's range is undefined: "-voices 1e9" gives 64,
    // "-voices -3" gives 0.
    if (key == u"-device") options.device = value;
    else if (key == u"-create") options.create = value;
    else if (key == u"-angle") options.angle = number(value);
    else if (key == u"-env")
      options.environment =
          value == u"none" ? std::nullopt : std::optional(ULONG(std::clamp(number(value), 0.0, 255.0)));
    else if (key == u"-voices") options.voices = int(std::clamp(number(value), 0.0, 64.0));
    else if (key == u"-time") options.time = DWORD(std::clamp(number(value), 0.0, 3600000.0));
  }
  // CommandLineToArgvW returns the array and its strings as one block, so one LocalFree releases
  // both.
  LocalFree(argv);
  return options;
}

int Main(HINSTANCE instance, HINSTANCE, LPWSTR, int) { return RunGame(Parse(), instance); }

}  // namespace

RV_PROGRAM_IMAGE(Main, true, false);
