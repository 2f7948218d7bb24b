// A simulated PC with a coefficient file in its system folders, for the reader and room stage tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/engine/tests/engine_test_support.h"
#include "outside/rvifltr/rvifltr_writer.h"
#include "platform/machine/machine_directory.h"

namespace fxtest {

// Thirteen records: `rooms` first, then plain-matrix rooms 0 at 48 kHz.
std::vector<std::vector<uint8_t>> EncodeSet(const std::vector<rvifltr::RoomRecord>& rooms);
// A room whose only filter is a unit impulse from front left to the left ear.
rvifltr::RoomRecord IdentityRoom(uint8_t room, uint32_t rate);
// T60 of a 48 kHz response from the slope of its energy in 512-frame windows of [first, last).
double MeasuredT60(const std::vector<float>& response, size_t first, size_t last);
// The generated file of the build.
std::vector<uint8_t> GeneratedFile();

// An engine whose machine holds `file` (if any) as "System32\RviFltr.dll" when the engine is made.
class CoefficientTest : public EngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Called before the engine is made; the default installs the generated file.
  virtual std::vector<uint8_t> File() { return GeneratedFile(); }
  void Install(const std::string& folder, const std::vector<uint8_t>& bytes);

  std::unique_ptr<sim::MachineDirectory> machine;
};

}  // namespace fxtest
