// The endpoint's two port-class subdevices: a topology filter and a wave filter, wired by a physical
// connection between the wave filter's pin 1 and the topology filter's pin 0.
#include "driver/core/codec_node_interfaces.h"
#include "driver/core/stream_engine.h"
#include "platform/portcls/portcls.h"

namespace {

// Both directions use the same two pins, and only the order of the ends changes: render runs from
// wave pin 1 to topology pin 0, capture from topology pin 0 to wave pin 1.
constexpr ULONG kWaveBridgePin = 1;
constexpr ULONG kTopologyBridgePin = 0;

// The caller owns the reference in a non-null result and must release it. A null object or a
// refused interface gives null. The cast goes through a void pointer, so `iid` must be the id of
// `Interface` itself.
template <class Interface>
Interface* Query(PUNKNOWN object, REFIID iid) {
  PVOID result = nullptr;
  if (!object || !NT_SUCCESS(object->QueryInterface(iid, &result))) return nullptr;
  return static_cast<Interface*>(result);
}

}  // namespace

// The port class is kept along with the creator because Install takes it from here, while the
// topology port has a fixed class. A null creator leaves the earlier values in place.
NTSTATUS CStreamEngine::SetWaveCreator(PMINIPORTCREATOR creator, REFCLSID portClassId) {
  if (!creator) return STATUS_NO_SUCH_DEVICE;
  waveCreator_ = creator;
  wavePortClassId_ = portClassId;
  return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::SetTopologyCreator(PMINIPORTCREATOR creator) {
  if (!creator) return STATUS_NO_SUCH_DEVICE;
  topologyCreator_ = creator;
  return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::Install(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN adapter) {
  // Both creators must be set before the first Install, even when the call would only remove
  // subdevices.
  if (!waveCreator_ || !topologyCreator_) return STATUS_UNSUCCESSFUL;
  // The endpoint is there while a pin at its jack end has a type.
  bool present = false;
  // Capture looks at the source pins of the chain, render at the sink pins. One such pin with a
  // nonzero type is enough and ends the loop.
  const ULONG jackEnd = capture_ ? kNodeSourcePin : kNodeSinkPin;
  for (PointerListNode* entry = pins_ ? pins_->First() : nullptr; entry && !present;) {
    auto* node = static_cast<ICodecNode*>(CPointerList::Step(entry, &entry));
    if (node->GetKind() != jackEnd) continue;
    if (auto* pin = Query<IEndpointPinType>(node, IID_IEndpointPinType)) {
      present = pin->GetType() != 0;
      pin->Release();
    }
  }

  if (present) {
    NTSTATUS status = STATUS_SUCCESS;
    // A port that already exists is kept, so repeated calls don't register it twice. After
    // Uninstall the topology port is still held, and only the wave side is made again.
    if (!topologyPort_) {
      status =
          InstallSubdevice(deviceObject, irp, CLSID_PortTopology, topologyCreator_, adapter, &topologyPort_);
      if (!NT_SUCCESS(status)) return status;
    }
    if (!wavePort_) {
      status = InstallSubdevice(deviceObject, irp, wavePortClassId_, waveCreator_, adapter, &wavePort_);
      if (!NT_SUCCESS(status)) return status;
      status = capture_ ? PcRegisterPhysicalConnection(deviceObject, topologyPort_, kTopologyBridgePin,
                                                       wavePort_, kWaveBridgePin)
                        : PcRegisterPhysicalConnection(deviceObject, wavePort_, kWaveBridgePin, topologyPort_,
                                                       kTopologyBridgePin);
    }
    return status;
  }
  if (wavePort_) {
    // The connection goes first because removing it needs both port pointers, and RemoveSubdevice
    // sets them to null.
    RemovePhysicalConnection(deviceObject);
    RemoveSubdevice(deviceObject, wavePort_);
    RemoveSubdevice(deviceObject, topologyPort_);
  }
  return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::Uninstall(PDEVICE_OBJECT deviceObject, PIRP, PUNKNOWN) {
  if (!wavePort_) return STATUS_SUCCESS;
  RemovePhysicalConnection(deviceObject);
  RemoveSubdevice(deviceObject, wavePort_);
  return STATUS_SUCCESS;
}

NTSTATUS CStreamEngine::InstallSubdevice(PDEVICE_OBJECT deviceObject, PIRP irp, REFCLSID portClassId,
                                         PMINIPORTCREATOR creator, PUNKNOWN adapter, PUNKNOWN* outPort) {
  // The miniport is made for this engine's position in the adapter's list.
  auto* audioHal = Query<IAudioHal>(adapter, IID_IAudioHal);
  if (!audioHal) return STATUS_UNSUCCESSFUL;
  ULONG index = 0;
  const ULONG count = audioHal->GetStreamEngineCount();
  for (; index < count; ++index) {
    IStreamEngine* engine = nullptr;
    // The position found here is what the creator gets as its last argument: the third engine in
    // the list passes 2.
    if (NT_SUCCESS(audioHal->GetStreamEngine(index, &engine)) && engine == static_cast<IStreamEngine*>(this))
      break;
  }
  if (index == count) {
    audioHal->Release();
    return STATUS_UNSUCCESSFUL;
  }

  PPORT port = nullptr;
  PUNKNOWN miniport = nullptr;
  IMiniportIdentity* identity = nullptr;
  // From here each step runs only if the ones before it succeeded, so success and failure both
  // reach the releases at the end.
  NTSTATUS status = PcNewPort(&port, portClassId);
  if (NT_SUCCESS(status)) {
    status =
        creator ? creator(&miniport, portClassId, nullptr, NonPagedPool, index) : STATUS_INVALID_PARAMETER;
  }
  // The port has to be initialised with its miniport before it can be registered as a subdevice.
  if (NT_SUCCESS(status)) status = port->Init(deviceObject, irp, miniport, adapter, nullptr);
  if (NT_SUCCESS(status)) {
    identity = Query<IMiniportIdentity>(miniport, IID_IMiniportIdentity);
    if (!identity) status = STATUS_INVALID_PARAMETER;
  }
  PWSTR name = nullptr;
  if (NT_SUCCESS(status)) status = identity->GetSubdeviceName(&name);
  if (NT_SUCCESS(status)) status = PcRegisterSubdevice(deviceObject, name, port);
  // This reference is the one the engine keeps; it holds the port after the local one is released
  // below.
  if (NT_SUCCESS(status) && outPort)
    status = port->QueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(outPort));

  if (identity) identity->Release();
  if (miniport) miniport->Release();
  if (port) port->Release();
  audioHal->Release();
  return status;
}

void CStreamEngine::RemovePhysicalConnection(PDEVICE_OBJECT deviceObject) {
  // The interface is asked of the port on the "from" side, and the arguments below repeat the
  // order used at registration.
  auto* connections = Query<IUnregisterPhysicalConnection>(capture_ ? topologyPort_ : wavePort_,
                                                           IID_IUnregisterPhysicalConnection);
  if (!connections) return;
  if (capture_) {
    connections->UnregisterPhysicalConnection(deviceObject, topologyPort_, kTopologyBridgePin, wavePort_,
                                              kWaveBridgePin);
  } else {
    connections->UnregisterPhysicalConnection(deviceObject, wavePort_, kWaveBridgePin, topologyPort_,
                                              kTopologyBridgePin);
  }
  connections->Release();
}

// `port` is a reference to the engine's member, so clearing it lets a later Install build the
// subdevice again and makes a second removal do nothing.
void CStreamEngine::RemoveSubdevice(PDEVICE_OBJECT deviceObject, PUNKNOWN& port) {
  if (!port) return;
  if (auto* subdevices = Query<IUnregisterSubdevice>(port, IID_IUnregisterSubdevice)) {
    subdevices->UnregisterSubdevice(deviceObject, port);
    subdevices->Release();
  }
  port->Release();
  port = nullptr;
}
