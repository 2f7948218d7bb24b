// The settings dialog's list entries: the text of each sample type the driver lists, and what OK sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "16/16 Bits" and the other texts of the types the dialog offers; null for a type it leaves out.
const char* AsioBitDepthText(uint32_t type);

// One bit-depth entry: its text and the sample type it stands for.
struct AsioBitDepthEntry {
  std::u16string text;
  uint32_t type;
};

// The entries of `types` in list order, types without a text left out.
std::vector<AsioBitDepthEntry> AsioBitDepthEntries(const std::vector<uint32_t>& types);
// The entry of `current`, or -1 when none shows it.
int AsioEntryOf(const std::vector<AsioBitDepthEntry>& entries, uint32_t current);

// " 2 ms", "10 ms": the latency text of a length in milliseconds.
std::u16string AsioLatencyText(uint32_t milliseconds);

// What OK sends for the chosen entry, given the driver's list read again: the entry's own type when the
// driver still lists it and it is not the current type; 0 (nothing) otherwise.
uint32_t AsioSampleTypeToSend(const std::vector<AsioBitDepthEntry>& entries, int chosen,
                              const std::vector<uint32_t>& types, uint32_t current);
