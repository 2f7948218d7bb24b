// The 3D property handler's private information query: version words, the identification area and the
// version text, behind a fixed handshake.
#include <cstring>

#include "driver/engine/fx_engine.h"

namespace {

constexpr char kVersionText[] = "4.12.01.2216";

void PutWord(UCHAR* at, ULONG value) {
  for (int i = 0; i < 4; ++i) at[i] = UCHAR(value >> (8 * i));
}

}  // namespace

void CFxEngine::SetInfoUnlock(const UCHAR record[kFxInfoRecordBytes]) {
  const ULONG key = ULONG(record[12]) | ULONG(record[13]) << 8 | ULONG(record[14]) << 16 | ULONG(record[15]) << 24;
  infoUnlock = key == kFxInfoHandshakeKey ? kFxInfoOpened : 0;
}

void CFxEngine::GetInfoRecord(UCHAR record[kFxInfoRecordBytes]) const {
  if (infoUnlock != kFxInfoOpened) {
    std::memset(record, 0x42, kFxInfoRecordBytes);
    return;
  }
  std::memset(record, 0, kFxInfoRecordBytes);
  PutWord(record + 0, 1);
  PutWord(record + 4, 10);
  PutWord(record + 8, 2216);
  std::memcpy(record + 20, identification, kFxIdentificationBytes);
  std::memcpy(record + 52, kVersionText, sizeof kVersionText - 1);
}
