// Writes the firmware image files of the card from their descriptions:
//   make_fwimage <output folder> <description>...
// Each "<name>.fwimage" becomes "<output folder>/<name>.bin".
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "outside/fwimage/firmware_image_builder.h"

// Stops at the first description that fails, with exit code 1 (2 for wrong usage); images written
// before it stay.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_fwimage <output folder> <description>...\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path source = argv[i];
    std::ifstream in(source);
    std::stringstream text;
    text << in.rdbuf();
    fwimage::ImageDescription description;
    std::string error;
    if (!in || !fwimage::ParseImageDescription(text.str(), &description, &error)) {
      // The parser's error begins with its line number, giving "name:3: ..."; the other text
      // brings its own space to fit the same format.
      std::fprintf(stderr, "%s:%s\n", source.c_str(), in ? error.c_str() : " cannot be read");
      return 1;
    }
    const std::vector<BYTE> image = fwimage::BuildImage(description);
    const std::filesystem::path target = folder / source.filename().replace_extension(".bin");
    // Writing under a temporary name beside the target and renaming it afterwards keeps a failed
    // write from leaving a partial .bin.
    const std::filesystem::path temporary = target.string() + ".tmp";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Closing flushes the buffered bytes, so the check of out below also catches an error that
    // shows only then.
    out.close();
    std::error_code ec;
    if (!out) {
      std::fprintf(stderr, "%s: cannot be written\n", temporary.c_str());
      return 1;
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
      std::fprintf(stderr, "%s: %s\n", target.c_str(), ec.message().c_str());
      return 1;
    }
  }
  return 0;
}
