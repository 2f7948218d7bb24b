// What the wave filter makes but other rooms build: the render wave stream. Until it exists the filter
// refuses render streams.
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
