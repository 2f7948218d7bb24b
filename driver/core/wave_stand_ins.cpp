// What the wave filter makes but other rooms build: the wave streams, the physical capture stream and the
// effect-setting objects. Until they exist the filter comes up with a capture stream that only opens and no
// effect settings, and refuses streams.
#include "driver/core/wave_miniport.h"
#include "driver/core/wave_render_stream.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kWaveTag = sim::PoolTagFromString("WAVC");

class CPhysCaptureStandIn final : public CUnknown, public IPhysCaptureControl {
 public:
  CPhysCaptureStandIn() : CUnknown(nullptr) {}
  DECLARE_STD_UNKNOWN();
  NTSTATUS Init() override { return STATUS_SUCCESS; }
};

NTSTATUS CPhysCaptureStandIn::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IPhysCaptureControl) return PcAnswerInterface(static_cast<IPhysCaptureControl*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

}  // namespace

NTSTATUS CKernelLibWaveCyclic::MakeStream(WaveStreamKind kind, PUNKNOWN outerUnknown, POOL_TYPE poolType, ULONG,
                                          PKSDATAFORMAT dataFormat, PMINIPORTWAVECYCLICSTREAM* stream,
                                          PDMACHANNEL* dmaChannel) {
  if (kind == WaveStreamKind::kRender)
    return MakeRenderStream(this, outerUnknown, poolType, dataFormat, stream, dmaChannel);
  return STATUS_NOT_SUPPORTED;
}

NTSTATUS CKernelLibWaveCyclic::CreatePhysicalCapture() {
  auto* capture = new (NonPagedPool, kWaveTag) CPhysCaptureStandIn();
  if (!capture) return STATUS_INSUFFICIENT_RESOURCES;
  capture->NonDelegatingAddRef();
  physCapture_ = capture;
  return STATUS_SUCCESS;
}

NTSTATUS CKernelLibWaveCyclic::CreateEffectSettings() { return STATUS_SUCCESS; }
