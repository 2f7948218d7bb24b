// Stand-ins for an endpoint's two miniports, for tests of what installs them: each answers a fixed filter
// descriptor and a subdevice name, and creates no stream.
#pragma once

#include <string>
#include <type_traits>

#include "driver/core/audio_hal.h"
#include "driver/core/miniport_identity.h"
#include "driver/core/stream_engine_interface.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/portcls.h"

namespace core_test {

// How a stub names its subdevice: "Ep<endpoint><kind>" from the start, or at Init after the adapter's
// stream engine of the endpoint followed by the kind.
enum class StubNaming { kByEndpointIndex, kByStreamEngine };

// Once CreateStub has made the stub, its interfaces are reached through
// NonDelegatingQueryInterface. GetDescription and GetSubdeviceName then answer from the
// constructor's arguments and name_, which is filled either in the constructor or in Init,
// depending on naming_.
template <class Miniport, class Port>
class StubMiniport final : public CUnknown, public Miniport, public IMiniportIdentity {
 public:
  StubMiniport(const PCFILTER_DESCRIPTOR* descriptor, const char16_t* kind, ULONG endpoint, StubNaming naming)
      : CUnknown(nullptr), descriptor_(descriptor), kind_(kind), endpoint_(endpoint), naming_(naming) {
    // The endpoint becomes a single character, so only 0 to 9 give a digit: endpoint 1 with kind
    // "Wave" yields "Ep1Wave".
    if (naming_ == StubNaming::kByEndpointIndex)
      name_ = u"Ep" + std::u16string(1, static_cast<char16_t>(u'0' + endpoint)) + kind;
  }
  DECLARE_STD_UNKNOWN();
  NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* descriptor) override {
    *descriptor = const_cast<PPCFILTER_DESCRIPTOR>(descriptor_);
    return STATUS_SUCCESS;
  }
  NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  NTSTATUS Init(PUNKNOWN adapter, PRESOURCELIST, Port) override {
    // With index naming the name is already complete, and the adapter is not touched.
    if (naming_ != StubNaming::kByStreamEngine) return STATUS_SUCCESS;
    PVOID audioHal = nullptr;
    if (!NT_SUCCESS(adapter->QueryInterface(IID_IAudioHal, &audioHal))) return STATUS_UNSUCCESSFUL;
    IStreamEngine* engine = nullptr;
    // Zeroed so that when GetStreamEngine fails the name is still terminated and empty; Init then
    // succeeds with the kind alone as the name.
    WCHAR name[kStreamEngineNameBytes / sizeof(WCHAR)] = {};
    if (NT_SUCCESS(static_cast<IAudioHal*>(audioHal)->GetStreamEngine(endpoint_, &engine)))
      engine->GetName(name);
    static_cast<IAudioHal*>(audioHal)->Release();
    name_ = std::u16string(name) + kind_;
    return STATUS_SUCCESS;
  }
  // Not marked override, because the topology interface has no such method and that instantiation
  // would not compile.
  NTSTATUS NewStream(PMINIPORTWAVECYCLICSTREAM*, PUNKNOWN, POOL_TYPE, ULONG, BOOLEAN, PKSDATAFORMAT,
                     PDMACHANNEL*, PSERVICEGROUP*) {
    return STATUS_NOT_SUPPORTED;
  }
  NTSTATUS QueryReady(PULONG ready) override {
    *ready = 1;
    return STATUS_SUCCESS;
  }
  // Hands out name_'s own buffer: the caller must not free it, and it is valid only while the stub
  // lives and Init does not reassign the name. Under kByStreamEngine it is empty until Init.
  NTSTATUS GetSubdeviceName(PWSTR* name) override {
    *name = name_.data();
    return STATUS_SUCCESS;
  }

 private:
  // Borrowed, like kind_: both must outlive the stub, since kind_ is read again in Init.
  const PCFILTER_DESCRIPTOR* descriptor_;
  const char16_t* kind_;
  ULONG endpoint_;
  StubNaming naming_;
  std::u16string name_;
};

template <class Miniport, class Port>
NTSTATUS StubMiniport<Miniport, Port>::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  const IID& own =
      std::is_same_v<Miniport, IMiniportTopology> ? IID_IMiniportTopology : IID_IMiniportWaveCyclic;
  // The cast picks the base whose method table the caller expects; with several interface bases, a
  // bare `this` could point at the wrong one.
  if (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, own))
    return PcAnswerInterface(static_cast<Miniport*>(this), object);
  if (IsEqualGUID(iid, IID_IMiniportIdentity))
    return PcAnswerInterface(static_cast<IMiniportIdentity*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

using TopologyMiniportStub = StubMiniport<IMiniportTopology, PPORTTOPOLOGY>;
using WaveMiniportStub = StubMiniport<IMiniportWaveCyclic, PPORTWAVECYCLIC>;

// Creates a stub in `pool` (tag "TstM") with one reference, returned in `unknown`.
template <class Stub>
NTSTATUS CreateStub(PUNKNOWN* unknown, const PCFILTER_DESCRIPTOR* descriptor, const char16_t* kind,
                    ULONG endpoint, POOL_TYPE pool, StubNaming naming) {
  auto* stub = new (pool, sim::PoolTagFromString("TstM")) Stub(descriptor, kind, endpoint, naming);
  if (!stub) return STATUS_INSUFFICIENT_RESOURCES;
  // This is the reference the caller receives and must release.
  stub->NonDelegatingAddRef();
  *unknown = stub->NonDelegatingUnknown();
  return STATUS_SUCCESS;
}

}  // namespace core_test
