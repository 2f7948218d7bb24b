/*
 * Simulates a serial EEPROM behind a small register block. Software fills the device, address,
 * count and data registers, then writes kControl, which makes StartLocked carry out the whole
 * transfer at once. Time is only modelled: busyUntil_ and cycleUntil_ are compared with Now() when
 * a register is read or a command starts. A write changes cells_ and, when there is a store file,
 * reaches it before the command is accepted. The mutex mu_ guards the state, and methods ending in
 * Locked expect it to be held.
 */
#include "platform/hw/card_eeprom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "platform/base/fault.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/atomic_file.h"
#include "platform/machine/machine_directory.h"

namespace sim::hw {

using namespace eeprom_block;

namespace {

// Times here count units of 100 ns. A single byte takes (2 + 9) * 25 = 275 units, or 27.5 µs.
constexpr LONGLONG kBitTime = 25;          // 2.5 µs on the 400 kHz bus

// Start, 9 bits per byte (8 and the acknowledge), stop.
constexpr LONGLONG TransferTime(ULONG bytes) { return (2 + 9 * static_cast<LONGLONG>(bytes)) * kBitTime; }

}  // namespace

// Any size other than 0x10000 becomes 0x8000, so size_ is a power of two, which the address masks
// rely on. size_ must be declared before cells_, whose length comes from it.
CardEeprom::CardEeprom(const EepromOptions& options)
    : size_(options.size == 0x10000 ? 0x10000 : 0x8000), storeFile_(options.storeFile), cells_(size_, 0xFF) {
  std::vector<std::byte> bytes;
  auto take = [&] {
    std::memcpy(cells_.data(), bytes.data(), std::min<size_t>(bytes.size(), size_));
  };
  // A readable store file wins over the factory image. An image shorter than the part leaves the
  // remaining cells at 0xFF; a longer one is cut.
  if (!storeFile_.empty() && ReadWholeFile(storeFile_, &bytes)) {
    take();
    return;
  }
  if (!options.factoryImage.empty()) {
    if (ReadWholeFile(options.factoryImage, &bytes))
      take();
    else
      ReportFaultF("eeprom", "the factory image %s cannot be read", options.factoryImage.c_str());
  }
  dirty_ = !storeFile_.empty();  // a fresh machine keeps its part from the first stop on
}

CardEeprom::~CardEeprom() { Save(); }

// No timer cuts the power: the first register access or SetFaults call at or after powerCutAt_
// does it and saves the cells. SetFaults does not bring the power back.
void CardEeprom::UpdatePowerLocked(LONGLONG now) {
  if (poweredOff_ || !powerCutAt_ || now < *powerCutAt_) return;
  poweredOff_ = true;
  SaveLocked();
}

UCHAR CardEeprom::ReadRegister(ULONG offset) {
  std::lock_guard<std::mutex> lock(mu_);
  const LONGLONG now = Now();
  UpdatePowerLocked(now);
  if (poweredOff_ || offset >= kEepromBlockBytes) return 0xFF;
  if (offset != kControl) return block_[offset];
  BYTE status = status_;
  // Busy is worked out at each read and never stored in status_. The stuck fault needs a logged
  // command, so it outlasts a kReset but lets go after ClearCommands until the next command.
  if (now < busyUntil_ || (faults_.busyStuck && !commands_.empty())) status |= kStatusBusy;
  return status;
}

void CardEeprom::WriteRegister(ULONG offset, UCHAR value) {
  std::lock_guard<std::mutex> lock(mu_);
  UpdatePowerLocked(Now());
  if (poweredOff_ || offset >= kEepromBlockBytes) return;
  block_[offset] = value;
  if (offset == kControl) StartLocked(value);
}

bool CardEeprom::NackLocked(USHORT address) {
  for (EepromNackFault& fault : faults_.nacks) {
    // The range excludes fault.end. A times of 0 is used up, a positive one counts down with each
    // refusal, and a negative one refuses without limit.
    if (fault.times == 0 || address < fault.first || address >= fault.end) continue;
    if (fault.times > 0) fault.times--;
    return true;
  }
  return false;
}

void CardEeprom::StartLocked(BYTE control) {
  const LONGLONG now = Now();
  if (control == kReset) {
    status_ = 0;
    // A reset can only shorten the busy time. It leaves cycleUntil_ alone, so commands are still
    // refused until the write cycle ends.
    busyUntil_ = std::min(busyUntil_, now);
    resets_++;
    return;
  }
  EepromCommand command;
  command.at = now;
  command.device = block_[kDevice];
  command.control = control;
  command.address = static_cast<USHORT>(block_[kAddressHigh] << 8 | block_[kAddressLow]);
  command.count = block_[kCount];
  const bool write = control == kStartWrite;
  const bool read = control == kStartRead;
  // The count has not been checked yet, so the copy is capped at 8 bytes; a count of 200 is logged
  // with 8.
  if (write) command.data.assign(block_ + kData, block_ + kData + std::min<BYTE>(command.count, 8));

  // The part answers its device byte only outside a write cycle; the master takes 1 to 8 bytes.
  const bool refused = !(write || read) || command.device != (write ? kDeviceWrite : kDeviceRead) ||
                       command.count < 1 || command.count > 8 || now < cycleUntil_ || NackLocked(command.address);
  // NackLocked comes last in the condition above, so a command refused for another reason does not
  // use up a fault's times.
  command.nacked = refused;
  commands_.push_back(command);
  if (refused) {
    status_ = kStatusNack;
    busyUntil_ = now + TransferTime(1);
    return;
  }
  status_ = 0;
  // Addresses wrap at the end of the part: with 0x8000 cells, a 4-byte read at 0x7FFE takes
  // 0x7FFE, 0x7FFF, 0 and 1.
  const ULONG mask = size_ - 1;
  if (read) {
    busyUntil_ = now + TransferTime(3 + 1 + command.count) + kBitTime;  // a repeated start before the read
    for (ULONG i = 0; i < command.count; ++i) {
      const ULONG at = (command.address + i) & mask;
      BYTE value = cells_[at];
      // The flip changes only the value handed out; the cell keeps its byte.
      if (auto flip = faults_.readFlips.find(at); flip != faults_.readFlips.end()) value ^= flip->second;
      block_[kData + i] = value;
    }
    return;
  }
  busyUntil_ = now + TransferTime(3 + command.count);
  // A protected write is acknowledged, but changes no cell and starts no write cycle.
  if (faults_.writeProtected) return;
  // Writes wrap inside their page, unlike reads: two bytes sent to a page's last address fill that
  // cell and then the page's first. This needs kPageBytes to be a power of two.
  const ULONG page = command.address & mask & ~(kPageBytes - 1);
  BYTE before[kPageBytes];
  // StorePageLocked writes from cells_, so the cells must change first and this copy undoes them
  // if storing fails.
  std::copy_n(cells_.begin() + page, kPageBytes, before);
  for (ULONG i = 0; i < command.count; ++i)
    cells_[page | ((command.address + i) & (kPageBytes - 1))] = command.data[i];
  if (!StorePageLocked(page)) {
    // Cells that cannot keep their bytes do not take them: the part refuses the write.
    std::copy_n(before, kPageBytes, cells_.begin() + page);
    // The log already holds a copy of the command, so the refusal is marked there and not in the
    // local one.
    commands_.back().nacked = true;
    status_ = kStatusNack;
    return;
  }
  // The cycle starts once the transfer ends. Busy has cleared by then, yet commands are refused
  // until cycleUntil_, so software has to retry.
  cycleUntil_ = busyUntil_ + faults_.writeCycle;
  cyclesStarted_++;
  // The cut falls at the end of the cycle that reaches the limit, so that write is kept.
  if (faults_.powerCutAfter && cyclesStarted_ >= *faults_.powerCutAfter && !powerCutAt_) powerCutAt_ = cycleUntil_;
}

bool CardEeprom::StorePageLocked(ULONG page) {
  if (storeFile_.empty()) return true;
  // A file not yet made, or behind the cells, is written whole.
  if (dirty_) return SaveLocked();
  std::string reason;
  // Without O_CREAT a missing file is a failure here; dirty_ then makes the next page write go
  // through SaveLocked, which can create it.
  const int fd = ::open(storeFile_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
  } else {
    // No user-space buffer: once written, the page survives the process being killed.
    errno = 0;
    if (::pwrite(fd, cells_.data() + page, kPageBytes, page) != static_cast<ssize_t>(kPageBytes))
      reason = errno ? std::strerror(errno) : "short write";
    if (::close(fd) != 0 && reason.empty()) reason = std::strerror(errno);
  }
  if (reason.empty()) return true;
  dirty_ = true;  // the next save writes the whole part
  if (MachineDirectory* machine = CurrentMachineDirectoryIfAny()) machine->NoteWriteFailure(storeFile_, reason);
  return false;
}

void CardEeprom::SetFaults(const EepromFaults& faults) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_ = faults;
  powerCutAt_.reset();
  // Cycles are counted from construction, not from this call: with 5 started and a limit of 3, the
  // power goes at once.
  if (faults_.powerCutAfter && cyclesStarted_ >= *faults_.powerCutAfter) powerCutAt_ = Now();
  UpdatePowerLocked(Now());
}

EepromFaults CardEeprom::Faults() const {
  std::lock_guard<std::mutex> lock(mu_);
  return faults_;
}

std::vector<BYTE> CardEeprom::Contents() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cells_;
}

void CardEeprom::SetContents(const std::vector<BYTE>& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), size_), cells_.begin());
  dirty_ = true;
}

std::vector<EepromCommand> CardEeprom::Commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

void CardEeprom::ClearCommands() {
  std::lock_guard<std::mutex> lock(mu_);
  commands_.clear();
  resets_ = 0;
}

int CardEeprom::ResetCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return resets_;
}

ULONG CardEeprom::CompletedWriteCycles() const {
  std::lock_guard<std::mutex> lock(mu_);
  // A command is refused while a cycle runs, so at most the latest one can be unfinished.
  return cyclesStarted_ - (cyclesStarted_ > 0 && Now() < cycleUntil_ ? 1 : 0);
}

bool CardEeprom::PoweredOff() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (poweredOff_) return true;
  // Being const, this gives the answer without setting poweredOff_ or saving.
  return powerCutAt_ && Now() >= *powerCutAt_;
}

bool CardEeprom::Save() {
  std::lock_guard<std::mutex> lock(mu_);
  return SaveLocked();
}

bool CardEeprom::SaveLocked() {
  if (!dirty_ || storeFile_.empty()) return true;
  std::error_code ignored;
  std::filesystem::create_directories(storeFile_.parent_path(), ignored);
  std::string reason;
  // A folder in the file's place, or a file its owner made read-only, is not replaced.
  struct stat present {};
  // For a directory the || skips access, so errno is not set by it and EISDIR is named instead. If
  // stat fails, reason stays empty and the write goes ahead.
  if (::stat(storeFile_.c_str(), &present) == 0 && (S_ISDIR(present.st_mode) || ::access(storeFile_.c_str(), W_OK) != 0))
    reason = std::strerror(S_ISDIR(present.st_mode) ? EISDIR : errno);
  const bool written =
      reason.empty() &&
      WriteFileAtomic(storeFile_,
                      std::span<const std::byte>(reinterpret_cast<const std::byte*>(cells_.data()), cells_.size()),
                      &reason);
  if (MachineDirectory* machine = CurrentMachineDirectoryIfAny()) {
    if (written)
      machine->NoteWritten(storeFile_);
    else
      machine->NoteWriteFailure(storeFile_, reason);
  }
  if (!written) return false;  // kept in memory; the next save tries again
  dirty_ = false;
  return true;
}

}  // namespace sim::hw
