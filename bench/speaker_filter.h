// For benchmarks that drive the speaker endpoint's wave filter on the simulated card: a wave miniport
// creator that makes the driver's miniports and keeps the speaker's (endpoint 0), without a reference.
#pragma once

#include "driver/core/wave_miniport.h"

namespace bench {

inline CKernelLibWaveCyclic*& SpeakerFilter() {
  static CKernelLibWaveCyclic* speaker = nullptr;
  return speaker;
}

inline NTSTATUS CreateSpeakerRecorded(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool,
                                      ULONG endpoint) {
  NTSTATUS status = CreateMiniportWaveCyclic(unknown, classId, outer, pool, endpoint);
  if (NT_SUCCESS(status) && endpoint == 0) {
    PVOID wave = nullptr;
    (*unknown)->QueryInterface(IID_IMiniportWaveCyclic, &wave);
    static_cast<IMiniportWaveCyclic*>(wave)->Release();
    SpeakerFilter() = static_cast<CKernelLibWaveCyclic*>(static_cast<IMiniportWaveCyclic*>(wave));
  }
  return status;
}

}  // namespace bench
