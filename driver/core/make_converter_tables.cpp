// Writes the sample-format converter's coefficient tables as C++ source, from the design that the driver
// would otherwise run at every start:
//   make_converter_tables <output .cpp>
// Every tap is written as a hexadecimal float, so the driver carries the design's values bit for bit.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/core/sample_converter_design.h"

namespace {

void WriteRow(std::ofstream& out, const float* taps, int count, const char* indent) {
  out << indent << "{";
  for (int i = 0; i < count; ++i) {
    char text[48];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(taps[i]));
    out << (i % 6 == 0 ? "\n  " : " ") << indent << text << "f" << (i + 1 < count ? "," : "");
  }
  out << "}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_converter_tables <output .cpp>\n");
    return 2;
  }
  const ConverterTables tables = DesignConverterTables();
  const std::filesystem::path target = argv[1];
  const std::filesystem::path temporary = target.string() + ".tmp";
  std::ofstream out(temporary, std::ios::trunc);
  out << "// Written by make_converter_tables from the converter's design; not to be edited.\n"
         "#include \"driver/core/sample_converter_tables.h\"\n\n"
         "namespace {\n\n"
         "constexpr ConverterTables kTables = {\n";
  WriteRow(out, tables.halfRate, kHalfRateTaps, "");
  out << ",\n";
  WriteRow(out, tables.quarterRate, kQuarterRateTaps, "");
  out << ",\n{\n";
  for (int phase = 0; phase < kUpPhases; ++phase) {
    WriteRow(out, tables.up[phase], kUpPhaseTaps, "  ");
    out << (phase + 1 < kUpPhases ? ",\n" : "\n");
  }
  out << "},\n{\n";
  for (int phase = 0; phase < kDownPhases; ++phase) {
    WriteRow(out, tables.down[phase], kDownPhaseTaps, "  ");
    out << (phase + 1 < kDownPhases ? ",\n" : "\n");
  }
  out << "}};\n\n"
         "}  // namespace\n\n"
         "const ConverterTables& GetConverterTables() { return kTables; }\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot be written\n", temporary.c_str());
    return 1;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", target.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
