// The card's firmware EEPROM and the controller's I2C master that reaches it.
//
// The EEPROM is a serial part with two address bytes: 32 KiB (or 64 KiB), 64-byte pages (a write wraps
// inside its page), addresses wrapping at the end of the part, and a write cycle after each write during
// which it does not acknowledge its device byte. Its contents live in a file of the machine directory: each
// page write reaches the file as the part takes it, so a program killed mid-write leaves exactly the pages
// written so far, as a chip keeps them when the power goes; the file is first made, and other changes
// saved, atomically when the machine stops or loses power. A write the file cannot take is refused (NACK)
// and leaves the cells as they were, as a part whose cells cannot be programmed.
//
// The I2C master is a 13-byte command block in the controller's first memory range: device byte, address
// high and low, 8 data bytes, count, and the control/status byte. Writing the control byte starts a
// command; the status shows busy while the transfer runs on the 400 kHz bus and NACK after a refusal.
// Time is the machine clock: a command's outcome is settled when it starts, its busy time runs on.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/types.h"
#include "platform/hw/register_block.h"

namespace sim::hw {

inline constexpr ULONG kEepromBlockOffset = 0x3090;  // in the controller's BAR0 window
inline constexpr ULONG kEepromBlockBytes = 13;

namespace eeprom_block {
inline constexpr ULONG kDevice = 0;
inline constexpr ULONG kAddressHigh = 1;
inline constexpr ULONG kAddressLow = 2;
inline constexpr ULONG kData = 3;  // 8 bytes
inline constexpr ULONG kCount = 11;
inline constexpr ULONG kControl = 12;

inline constexpr BYTE kDeviceWrite = 0xA0;
inline constexpr BYTE kDeviceRead = 0xA1;
inline constexpr BYTE kStartWrite = 0xA8;
inline constexpr BYTE kStartRead = 0xAA;
inline constexpr BYTE kReset = 0x40;
inline constexpr BYTE kStatusNack = 0x01;
inline constexpr BYTE kStatusBusy = 0x80;
}  // namespace eeprom_block

// A refusal of the device byte for commands whose address lies in [first, end).
struct EepromNackFault {
  ULONG first = 0;
  ULONG end = 0x10000;
  int times = 1;  // commands refused; -1: every one
};

struct EepromFaults {
  std::vector<EepromNackFault> nacks;
  bool busyStuck = false;                // the busy bit never clears after the next command
  std::map<ULONG, BYTE> readFlips;       // address -> bits flipped in what a read returns there
  bool writeProtected = false;           // writes are acknowledged, the bytes stay
  std::optional<ULONG> powerCutAfter;    // completed write cycles before the power goes
  LONGLONG writeCycle = 50000;           // 5 ms, in 100 ns units
};

struct EepromOptions {
  ULONG size = 0x8000;                   // 32 KiB, or 0x10000
  std::filesystem::path storeFile;       // empty: contents kept in memory only
  std::filesystem::path factoryImage;    // what a part without a store file starts with; empty: erased
};

// A command as the controller saw it start.
struct EepromCommand {
  LONGLONG at = 0;
  BYTE device = 0;
  BYTE control = 0;
  USHORT address = 0;
  BYTE count = 0;
  std::vector<BYTE> data;  // a write's bytes
  bool nacked = false;
};

class CardEeprom : public RegisterBlock {
 public:
  explicit CardEeprom(const EepromOptions& options);
  ~CardEeprom() override;  // the machine stops: saves what changed
  CardEeprom(const CardEeprom&) = delete;
  CardEeprom& operator=(const CardEeprom&) = delete;

  ULONG Size() const { return size_; }
  static constexpr ULONG kPageBytes = 64;

  // The controller's command block, offsets 0 to 12 from kEepromBlockOffset.
  UCHAR ReadRegister(ULONG offset) override;
  void WriteRegister(ULONG offset, UCHAR value) override;

  void SetFaults(const EepromFaults& faults);
  EepromFaults Faults() const;

  // Inspection and preparation by tests and tools, past the bus.
  std::vector<BYTE> Contents() const;
  void SetContents(const std::vector<BYTE>& bytes);  // from address 0; the rest is kept
  std::vector<EepromCommand> Commands() const;
  void ClearCommands();
  int ResetCount() const;
  ULONG CompletedWriteCycles() const;
  bool PoweredOff() const;
  // Saves the whole part now when the file is behind; false when it could not be written.
  bool Save();

 private:
  void StartLocked(BYTE control);
  bool NackLocked(USHORT address);
  void UpdatePowerLocked(LONGLONG now);
  bool StorePageLocked(ULONG page);  // the page starting at `page` into the file; false when it failed
  bool SaveLocked();

  mutable std::mutex mu_;
  ULONG size_;
  std::filesystem::path storeFile_;
  std::vector<BYTE> cells_;
  BYTE block_[kEepromBlockBytes] = {};
  BYTE status_ = 0;
  LONGLONG busyUntil_ = 0;
  LONGLONG cycleUntil_ = 0;  // the write cycle runs until then
  ULONG cyclesStarted_ = 0;
  std::optional<LONGLONG> powerCutAt_;
  bool poweredOff_ = false;
  bool dirty_ = false;
  EepromFaults faults_;
  std::vector<EepromCommand> commands_;
  int resets_ = 0;
};

}  // namespace sim::hw
