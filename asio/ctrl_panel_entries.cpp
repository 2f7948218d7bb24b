/*
 * Turns the driver's sample types and latencies into list texts, and a chosen entry back into a
 * type. AsioBitDepthEntries drops types missing from the name table, so a list position is not a
 * position in the driver's list: types {16, 19, 18} give entries for 16 and 18, and entry 1 is
 * type 18. Each entry therefore keeps its own type, which AsioEntryOf and AsioSampleTypeToSend
 * compare.
 */
#include "asio/ctrl_panel_entries.h"

#include <algorithm>
#include <cstdio>

namespace {

struct BitDepthName {
  uint32_t type;
  const char* text;
};

constexpr BitDepthName kBitDepthNames[] = {
    {16, "16/16 Bits"}, {17, "24/24 Bits"}, {18, "32/32 Bits"}, {24, "32/16 Bits"},
    {25, "32/18 Bits"}, {26, "32/20 Bits"}, {27, "32/24 Bits"},
};

std::u16string Widen(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

}  // namespace

const char* AsioBitDepthText(uint32_t type) {
  for (const BitDepthName& name : kBitDepthNames)
    if (name.type == type) return name.text;
  return nullptr;
}

std::vector<AsioBitDepthEntry> AsioBitDepthEntries(const std::vector<uint32_t>& types) {
  std::vector<AsioBitDepthEntry> entries;
  for (uint32_t type : types)
    if (const char* text = AsioBitDepthText(type)) entries.push_back({Widen(text), type});
  return entries;
}

int AsioEntryOf(const std::vector<AsioBitDepthEntry>& entries, uint32_t current) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].type == current) return int(i);
  return -1;
}

std::u16string AsioLatencyText(uint32_t milliseconds) {
  char text[20];
  std::snprintf(text, sizeof text, "%2d ms", int(milliseconds));
  return Widen(text);
}

uint32_t AsioSampleTypeToSend(const std::vector<AsioBitDepthEntry>& entries, int chosen,
                              const std::vector<uint32_t>& types, uint32_t current) {
  // Zero can stand for nothing to send because the name table holds no type 0. The check also
  // covers -1, which AsioEntryOf gives without a match.
  if (chosen < 0 || size_t(chosen) >= entries.size()) return 0;
  const uint32_t type = entries[size_t(chosen)].type;
  if (type == current || std::find(types.begin(), types.end(), type) == types.end()) return 0;
  return type;
}
