// The adapter object's interfaces and its generic part. The adapter is the driver's one object per started
// device: it owns the HD Audio bus interface (IHdaBusAccess), the codec's node objects and the endpoints'
// stream engines, and the named callback object through which it tells the rest of the driver about jack
// and control events.
#pragma once

#include "driver/core/pointer_list.h"
#include "platform/base/guid.h"
#include "platform/hdaudio/hdaudio.h"
#include "platform/kernel/callback.h"
#include "platform/kernel/io.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/portcls.h"
#include "platform/portcls/unknown.h"

struct ICodecNode;
struct IStreamEngine;
struct RvFeatureFlags;

// {BA830B05-F988-429C-BB96-9C29DF6550BA}
inline constexpr IID IID_IHdaBusAccess = {
    0xBA830B05, 0xF988, 0x429C, {0xBB, 0x96, 0x9C, 0x29, 0xDF, 0x65, 0x50, 0xBA}};
// {7284B608-74F9-4B95-A5BB-EC6DDD0B6F58}
inline constexpr IID IID_IAudioHal = {
    0x7284B608, 0x74F9, 0x4B95, {0xA5, 0xBB, 0xEC, 0x6D, 0xDD, 0x0B, 0x6F, 0x58}};

// The only path to the codec and the DMA engines. Before the bus interface is held every operation fails
// with STATUS_INVALID_DEVICE_REQUEST (SendVerb: STATUS_UNSUCCESSFUL).
// {4E0C7A2B-91D3-4B6F-8A15-C3F2D7E96B40}: the card's maker in component ids.
inline constexpr GUID kRvManufacturerGuid = {
    0x4E0C7A2B, 0x91D3, 0x4B6F, {0x8A, 0x15, 0xC3, 0xF2, 0xD7, 0xE9, 0x6B, 0x40}};

struct IHdaBusAccess : IUnknown {
  // `converterFormat` receives the 16-bit stream format word the converters are to be programmed with.
  virtual NTSTATUS AllocateDmaEngine(BOOLEAN capture, const WAVEFORMATEX* format, PHANDLE handle,
                                     PUSHORT converterFormat) = 0;
  virtual NTSTATUS AllocateDmaBuffer(HANDLE handle, SIZE_T requestedSize, PMDL* bufferMdl,
                                     PSIZE_T allocatedSize, PULONG fifoSize, PUCHAR streamId) = 0;
  virtual NTSTATUS FreeDmaEngine(HANDLE handle) = 0;
  virtual NTSTATUS FreeDmaBuffer(HANDLE handle) = 0;
  virtual NTSTATUS SetDmaEngineState(HANDLE handle, HDAUDIO_STREAM_STATE state) = 0;
  // Null for a null handle or a failed call.
  virtual volatile ULONG* GetLinkPositionRegister(HANDLE handle) = 0;
  // One codec command to `nodeId`: a 12-bit verb takes the low 8 bits of `payload`, a 4-bit verb 16 bits.
  // `response` (may be null) gets the codec's answer, or 0 when the transfer failed.
  virtual NTSTATUS SendVerb(ULONG verb, ULONG payload, UCHAR nodeId, PULONG response) = 0;
};
using PHDABUSACCESS = IHdaBusAccess*;

struct IAudioHal : IUnknown {
  // The 32-byte feature record of the endpoint at `endpointIndex`.
  virtual NTSTATUS GetStreamEngineInfo(ULONG endpointIndex, RvFeatureFlags* record) = 0;
  virtual ULONG GetStreamEngineCount() = 0;
  // The engine at `index`, with no reference added: the caller must not release it.
  virtual NTSTATUS GetStreamEngine(ULONG index, IStreamEngine** engine) = 0;
  virtual ULONG GetNodeCount() = 0;
  // The node object at `index`, with no reference added.
  virtual NTSTATUS GetNode(ULONG index, ICodecNode** node) = 0;
  // The functional device: owner of the settings key.
  virtual PDEVICE_OBJECT GetDeviceObject() = 0;
  // Creates the lists and the callback object, keeps the devices and brings the codec up (InitCodec).
  virtual NTSTATUS Init(PRESOURCELIST resourceList, PDEVICE_OBJECT functionalDevice,
                        PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice) = 0;
  // Registers on the adapter's callback object "\Callback\AudioHalAddr%p"; the routine gets an adapter
  // notification as its first argument.
  virtual NTSTATUS RegisterCallback(PCALLBACK_FUNCTION callback, PVOID context, PVOID* registration) = 0;
  virtual NTSTATUS UnregisterCallback(PVOID registration) = 0;
  virtual NTSTATUS InitCodec() = 0;
  // KSPROPERTY_GENERAL_COMPONENTID of the endpoint's filters: the maker's GUID and the driver's version.
  virtual NTSTATUS GetComponentId(ULONG endpointIndex, KSCOMPONENTID* componentId) = 0;
};
using PAUDIOHAL = IAudioHal*;

// The generic part of the adapter: devices, power state, callback object and the two object lists.
class CAudioHal : public CUnknown, public IAudioHal {
 public:
  ULONG GetStreamEngineCount() override;
  NTSTATUS GetStreamEngine(ULONG index, IStreamEngine** engine) override;
  ULONG GetNodeCount() override;
  NTSTATUS GetNode(ULONG index, ICodecNode** node) override;
  PDEVICE_OBJECT GetDeviceObject() override { return functionalDevice_; }
  NTSTATUS Init(PRESOURCELIST resourceList, PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT lowerDevice,
                PDEVICE_OBJECT physicalDevice) override;
  NTSTATUS RegisterCallback(PCALLBACK_FUNCTION callback, PVOID context, PVOID* registration) override;
  NTSTATUS UnregisterCallback(PVOID registration) override;
  NTSTATUS GetComponentId(ULONG endpointIndex, KSCOMPONENTID* componentId) override;

  // Puts a node object into the node list, which keeps a reference to it.
  NTSTATUS AddNode(ICodecNode* node);
  // Puts a stream engine into the stream-engine list, which keeps a reference to it.
  NTSTATUS AddStreamEngine(IStreamEngine* engine);

  PCALLBACK_OBJECT CallbackObject() const { return callbackObject_; }
  DEVICE_POWER_STATE PowerState() const { return powerState_; }

 protected:
  explicit CAudioHal(PUNKNOWN outerUnknown) : CUnknown(outerUnknown) {}
  // Releases every node object and stream engine and the callback object.
  ~CAudioHal() override;

  // Releases the members of both lists and frees the lists.
  void FreeLists();

  PDEVICE_OBJECT functionalDevice_ = nullptr;
  PDEVICE_OBJECT lowerDevice_ = nullptr;
  PDEVICE_OBJECT physicalDevice_ = nullptr;
  DEVICE_POWER_STATE powerState_ = PowerDeviceUnspecified;
  PCALLBACK_OBJECT callbackObject_ = nullptr;
  CPointerList* nodes_ = nullptr;          // ICodecNode, one reference each
  CPointerList* streamEngines_ = nullptr;  // IStreamEngine, one reference each
};
