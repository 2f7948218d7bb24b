// What the wave filter makes but other rooms build: the render wave stream, the microphone settings of the
// capture path and the effect-setting objects. Until they exist the filter refuses render streams, its
// physical capture stream works without microphone settings, and it has no effect settings.
#include "driver/core/phys_capture.h"
#include "driver/core/wave_miniport.h"
#include "driver/core/wave_stream_capture.h"
#include "driver/core/wave_stream_exclusive.h"

NTSTATUS CKernelLibWaveCyclic::MakeStream(WaveStreamKind kind, PUNKNOWN, POOL_TYPE, ULONG, PKSDATAFORMAT dataFormat,
                                          PMINIPORTWAVECYCLICSTREAM* stream, PDMACHANNEL* dmaChannel) {
  switch (kind) {
    case WaveStreamKind::kCapture: return CMiniportWaveStreamCapture::Create(this, dataFormat, stream, dmaChannel);
    case WaveStreamKind::kPassThrough:
      return CMiniportWaveStreamExclusive::Create(this, dataFormat, stream, dmaChannel);
    default: return STATUS_NOT_SUPPORTED;
  }
}

NTSTATUS CreateMicEffectSetting(CKernelLibWaveCyclic*, LONG, ULONG, ULONG, ICaptureSetting** setting) {
  *setting = nullptr;
  return STATUS_SUCCESS;
}

NTSTATUS CreateMicArraySetting(CKernelLibWaveCyclic*, LONG, bool, ICaptureSetting** setting) {
  *setting = nullptr;
  return STATUS_SUCCESS;
}
