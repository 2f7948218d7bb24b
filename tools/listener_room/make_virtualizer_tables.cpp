// Writes the C++ source of the FFT virtualisers' constant filters:
//   make_virtualizer_tables <output.cpp>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/listener_room/virtualizer_tables.h"

namespace {

void WriteArray(FILE* out, const std::vector<double>& h, const char* indent) {
  std::fprintf(out, "%s{", indent);
  for (size_t i = 0; i < h.size(); ++i) {
    if (i % 8 == 0) std::fprintf(out, "\n%s  ", indent);
    std::fprintf(out, "%#.9gf,", float(h[i]));
  }
  std::fprintf(out, "\n%s},\n", indent);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_virtualizer_tables <output.cpp>\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::string partial = path + ".partial";
  FILE* out = std::fopen(partial.c_str(), "w");
  if (!out) {
    std::perror(partial.c_str());
    return 1;
  }
  const listener_room::VirtualizerTables tables = listener_room::MakeVirtualizerTables();
  std::fprintf(out, "// Made by make_virtualizer_tables from the listener-and-room model. Do not edit.\n");
  std::fprintf(out, "#include \"driver/effects/fx_virtualizer_tables.h\"\n\n");
  std::fprintf(out, "const FxBinauralTable kFxBinauralTable = {{\n");
  for (const auto& input : tables.binaural) {
    std::fprintf(out, "  {\n");
    for (const auto& h : input) WriteArray(out, h, "    ");
    std::fprintf(out, "  },\n");
  }
  std::fprintf(out, "}};\n\nconst FxSpeakerTable kFxSpeakerTable = {\n  {\n");
  for (const auto& h : tables.crossfeed) WriteArray(out, h, "    ");
  std::fprintf(out, "  },\n");
  WriteArray(out, tables.a, "  ");
  WriteArray(out, tables.b, "  ");
  std::fprintf(out, "};\n");
  const bool written = std::fflush(out) == 0 && !std::ferror(out);
  if (std::fclose(out) != 0 || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}
