// Runs of EEPROM bytes through the controller's I2C master: eight bytes per command, fixed busy waits,
// NACK recovery on a budget for the whole transfer, and progress in steps of 100 bytes.
#include <cstring>

#include "platform/mfc/afxcmn.h"
#include "platform/win32/clock.h"
#include "reflasher/eeprom_transfer.h"
#include "reflasher/firmware_image.h"
#include "reflasher/hardware_access.h"
#include "reflasher/log_message.h"

namespace {

constexpr ULONG kBlockOffset = 0x3090;
constexpr ULONG kStatusOffset = 0x309C;
constexpr ULONG kDataOffset = 0x3093;
constexpr USHORT kPageBytes = 8;
constexpr USHORT kNackBudget = 10;  // NACKs that still repeat their page: the 11th is the last
constexpr double kStatusPollLimit = 0.050;

#pragma pack(push, 1)
struct EepromCommandBlock {
  BYTE device;
  BYTE addressHigh;
  BYTE addressLow;
  BYTE data[8];
  BYTE count;
  BYTE control;
};
#pragma pack(pop)
static_assert(sizeof(EepromCommandBlock) == 13);

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& frequency) {
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Reads the status until the NACK bit is set or the busy bit clears; a poll that stays busy past the
// limit counts as a NACK. Also false when a status read cannot be mapped.
bool PageAcknowledged(ULONG base, bool* mapped) {
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (;;) {
    BYTE status = 0;
    if (!MmioTransfer(kStatusOffset, &status, base, 1, FALSE)) {
      *mapped = false;
      status = 0;
    }
    if (status & 0x01) return false;
    if (!(status & 0x80)) return true;
    QueryPerformanceCounter(&now);
    if (Seconds(start, now, frequency) > kStatusPollLimit) return false;
  }
}

void ResetAfterNack(ULONG base, bool* mapped) {
  LogMessage(0, "NACK error\n");
  BYTE reset = 0x40;
  if (!MmioTransfer(kStatusOffset, &reset, base, 1, TRUE)) *mapped = false;
  BusyWaitSeconds(0.001);
}

}  // namespace

void BusyWaitSeconds(double seconds) {
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  do {
    QueryPerformanceCounter(&now);
  } while (Seconds(start, now, frequency) <= seconds);
}

int FWOperator::TransferEeprom(CProgressCtrl* progress, int write, USHORT length, BYTE* buffer) {
  if (progress) {
    progress->SetRange(0, static_cast<short>((length + 99) / 100));
    progress->SetPos(0);
  }
  if (!buffer || length == 0) return 0;

  const ULONG base = ThePciDevice().bar0;
  EepromCommandBlock block{};
  USHORT done = 0;
  USHORT nacks = 0;
  int step = 1;
  bool allMapped = true;  // every block write, fetch and status access went through
  bool pageGivenUp = false;
  while (done < length) {
    const USHORT page = static_cast<USHORT>(length - done < kPageBytes ? length - done : kPageBytes);
    block.device = write ? 0xA0 : 0xA1;
    block.addressHigh = static_cast<BYTE>(done >> 8);
    block.addressLow = static_cast<BYTE>(done);
    if (write) std::memcpy(block.data, buffer + done, page);
    block.count = static_cast<BYTE>(page);
    block.control = write ? 0xA8 : 0xAA;
    const BOOL sent = MmioTransfer(kBlockOffset, reinterpret_cast<BYTE*>(&block), base, sizeof block, TRUE);
    if (!sent) allMapped = false;
    BusyWaitSeconds(0.001);
    if (!write) {
      if (!sent) LogMessage(0, "Prepare read Failed\n");
      if (!MmioTransfer(kDataOffset, buffer + done, base, page, FALSE)) {
        allMapped = false;
        LogMessage(0, "Read Failed\n");
      }
      BusyWaitSeconds(0.002);
    }
    const bool acknowledged = PageAcknowledged(base, &allMapped);
    if (!acknowledged) ResetAfterNack(base, &allMapped);
    if (!acknowledged && nacks <= kNackBudget) {
      nacks++;
    } else {
      if (!acknowledged) pageGivenUp = true;
      done = static_cast<USHORT>(done + page);
      if (done >= step * 100) {
        step++;
        if (progress) {
          progress->SetPos(step);
          progress->RedrawWindow();
        }
      }
    }
    if (write) BusyWaitSeconds(0.005);
  }
  return allMapped && !pageGivenUp ? 1 : 0;
}
