// A stream-engine client's view of a master whose byte rate differs from its own: the master's advance in
// its bytes becomes whole milliseconds and those our own bytes, with the fractions carried on both sides.
#pragma once

#include "platform/base/wave_format.h"

class CMasterByteRate {
 public:
  // Our own rate, with no fraction carried.
  void SetOwn(const WAVEFORMATEX& own) {
    ownBytesPerMs_ = own.nAvgBytesPerSec / 1000;
    ownRemainder_ = own.nAvgBytesPerSec % 1000;
    ownFraction_ = 0;
  }
  // A new master: its rate, when it differs from ours, starts without carry.
  void TakeMaster(const WAVEFORMATEX& own, const WAVEFORMATEX& master) {
    SetOwn(own);
    if (master.nAvgBytesPerSec == own.nAvgBytesPerSec) return;
    masterBytesPerMs_ = master.nAvgBytesPerSec / 1000;
    masterRemainder_ = master.nAvgBytesPerSec % 1000;
    masterFraction_ = 0;
    leftoverMasterBytes_ = 0;
  }
  // Our bytes for `masterBytes` of the master's.
  ULONG OwnBytes(ULONG masterBytes) {
    if (!masterBytesPerMs_) return 0;
    const LONG all = leftoverMasterBytes_ + LONG(masterBytes);
    const ULONG ms = all > 0 ? ULONG(all) / masterBytesPerMs_ : 0;
    const ULONG masterSum = masterRemainder_ * ms + masterFraction_;
    leftoverMasterBytes_ = all - LONG(masterBytesPerMs_ * ms) - LONG(masterSum / 1000);
    masterFraction_ = masterSum % 1000;
    const ULONG ownSum = ownRemainder_ * ms + ownFraction_;
    ownFraction_ = ownSum % 1000;
    return ownBytesPerMs_ * ms + ownSum / 1000;
  }

 private:
  LONG leftoverMasterBytes_ = 0;
  ULONG ownBytesPerMs_ = 0;
  ULONG ownRemainder_ = 0;
  ULONG ownFraction_ = 0;
  ULONG masterBytesPerMs_ = 0;
  ULONG masterRemainder_ = 0;
  ULONG masterFraction_ = 0;
};
