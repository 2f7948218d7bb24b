// The records of the wave filter's private property set that carry the settings of the program's table,
// laid out as the driver's setting objects read them (little-endian, offsets fixed).
#pragma once

#include <optional>
#include <vector>

#include "platform/base/types.h"
#include "tools/cli/settings_table.h"

namespace rvpc {

struct PropertyRecord {
  unsigned id = 0;
  std::vector<BYTE> bytes;
};

// How a setting is read. The equaliser, virtual-speaker and bass objects answer a GET only for a record a
// SET announced just before (its first word with bit 31 set); the smart-volume and global-reverb values
// answer a GET at once. `get` is the buffer to hand the GET (its size, and for announced reads the record).
struct ReadSteps {
  std::optional<PropertyRecord> announce;
  PropertyRecord get;
};
ReadSteps ReadRequest(const SettingSpec& spec);

// The setting's value in the record a GET answered.
SettingValue ValueInRecord(const SettingSpec& spec, const std::vector<BYTE>& record);

// The SET record for `value`. `current` is what the GET of the same setting answered: where one SET
// carries other settings' values too (bass switch, corner and gain; the environment and its room size),
// they are kept from it.
PropertyRecord WriteRequest(const SettingValue& value, const std::vector<BYTE>& current);

}  // namespace rvpc
