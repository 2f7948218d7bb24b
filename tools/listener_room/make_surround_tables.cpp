// Writes the C++ sources of the driver's constant filter data from the listener-and-room model: the
// virtual surround's filter bank with the room stage's tables, and the FFT virtualisers' filters:
//   make_surround_tables --surround SURROUND.cpp [--virtualizer VIRTUALIZER.cpp]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/listener_room/surround_tables.h"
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

void WriteSurround(FILE* out) {
  using namespace listener_room;
  std::fprintf(out, "// Made by make_surround_tables from the listener-and-room model. Do not edit.\n");
  std::fprintf(out, "#include \"driver/effects/fx_surround_tables.h\"\n\n");
  std::fprintf(out, "const FxSurroundGroup kFxSurroundBank[kFxBankGroups] = {\n");
  for (const BankGroup& group : MakeSurroundBank()) {
    std::fprintf(out, "  {\n    {\n");
    for (const auto& set : group.front) {
      std::fprintf(out, "      {\n");
      for (const auto& h : set) WriteArray(out, h, "        ");
      std::fprintf(out, "      },\n");
    }
    std::fprintf(out, "    },\n");
    WriteArray(out, group.centre, "    ");
    std::fprintf(out, "    {\n");
    for (const auto& h : group.surround) WriteArray(out, h, "      ");
    std::fprintf(out, "    },\n    {\n");
    for (const auto& h : group.tail) WriteArray(out, h, "      ");
    std::fprintf(out, "    },\n  },\n");
  }
  std::fprintf(out, "};\n\nconst FxRoomTable kFxRoomTables[kFxRoomTableCount] = {\n");
  for (const RoomTable& table : MakeRoomTables()) {
    std::vector<double> taps = table.direct;
    taps.insert(taps.end(), table.cross.begin(), table.cross.end());
    std::fprintf(out, "  {\n");
    WriteArray(out, taps, "    ");
    std::fprintf(out, "  },\n");
  }
  std::fprintf(out, "};\n");
}

void WriteVirtualizer(FILE* out) {
  const listener_room::VirtualizerTables tables = listener_room::MakeVirtualizerTables();
  std::fprintf(out, "// Made by make_surround_tables from the listener-and-room model. Do not edit.\n");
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
}

// Writes `path` through a partial file that takes its place only when complete.
bool WriteSource(const std::string& path, void (*write)(FILE*)) {
  const std::string partial = path + ".partial";
  FILE* out = std::fopen(partial.c_str(), "w");
  if (!out) {
    std::perror(partial.c_str());
    return false;
  }
  write(out);
  const bool written = std::fflush(out) == 0 && !std::ferror(out);
  if (std::fclose(out) != 0 || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: make_surround_tables --surround SURROUND.cpp [--virtualizer VIRTUALIZER.cpp]\n"
      "Writes the virtual surround's filter bank and room tables, and the virtualisers' filters, as C++.\n";
  std::string surround, virtualizer;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(usage, stdout);
      return 0;
    }
    std::string* target = !std::strcmp(argv[i], "--surround")      ? &surround
                          : !std::strcmp(argv[i], "--virtualizer") ? &virtualizer
                                                                   : nullptr;
    if (!target || i + 1 >= argc || !argv[i + 1][0]) {
      std::fprintf(stderr, "make_surround_tables: unexpected argument '%s'\n%s", argv[i], usage);
      return 2;
    }
    *target = argv[++i];
  }
  if (surround.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }
  if (!WriteSource(surround, &WriteSurround)) return 1;
  if (!virtualizer.empty() && !WriteSource(virtualizer, &WriteVirtualizer)) return 1;
  return 0;
}
