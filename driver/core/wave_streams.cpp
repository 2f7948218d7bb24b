// The wave filter's streams, made by kind.
#include "driver/core/wave_miniport.h"
#include "driver/core/wave_render_stream.h"
#include "driver/core/wave_stream_capture.h"
#include "driver/core/wave_stream_exclusive.h"

// Selects the stream class by kind. Only the render stream receives the outer unknown and the pool
// type; capture and pass-through take just the filter, the format and the out parameters. Another
// kind returns STATUS_NOT_SUPPORTED and leaves both out parameters unwritten.
NTSTATUS CKernelLibWaveCyclic::MakeStream(WaveStreamKind kind, PUNKNOWN outerUnknown, POOL_TYPE poolType, ULONG,
                                          PKSDATAFORMAT dataFormat, PMINIPORTWAVECYCLICSTREAM* stream,
                                          PDMACHANNEL* dmaChannel) {
  switch (kind) {
    case WaveStreamKind::kRender:
      return MakeRenderStream(this, outerUnknown, poolType, dataFormat, stream, dmaChannel);
    case WaveStreamKind::kCapture: return CMiniportWaveStreamCapture::Create(this, dataFormat, stream, dmaChannel);
    case WaveStreamKind::kPassThrough:
      return CMiniportWaveStreamExclusive::Create(this, dataFormat, stream, dmaChannel);
    default: return STATUS_NOT_SUPPORTED;
  }
}
