// CStreamEngine: one per endpoint. It owns the endpoint's HD Audio DMA engine and cyclic buffer, a
// periodic timer whose DPC follows the link position and hands the clients their regions as frames on the
// engine's callback object ("\Callback\StreamEngineAddr%p"), the software processing nodes it runs over
// each region, the endpoint's formats and pins, and the endpoint's topology and wave subdevices.
#pragma once

#include "driver/core/hda_codec.h"
#include "driver/core/kernel_mutex.h"
#include "driver/core/pointer_list.h"
#include "driver/core/stream_engine_interface.h"
#include "platform/kernel/dispatcher.h"

class CStreamEngine : public CUnknown, public ICyclicStreamControl, public IStreamEngine {
 public:
  // Frames of one conversion chunk, and the most channels a format has.
  static constexpr ULONG kChunkFrames = 512;
  static constexpr ULONG kMaxChannels = 8;
  // How long destruction waits for clients still open before it frees them.
  static constexpr LONG kDestructionWaitMs = 1000;

  // Makes the engine of an endpoint over its chain of node ids (the adapter's node objects, in chain order)
  // with 1 to 4 converters in jack-position order, and puts it into the adapter's list, which then holds
  // the only reference. The formats come from the first converter's capabilities.
  static NTSTATUS Create(IHdaCodec* adapter, ULONG direction, ULONG nodeCount, const ULONG* nodeIds,
                         ULONG converterCount, const UCHAR* converterIds);

  DECLARE_STD_UNKNOWN();

  // ICyclicStreamControl
  NTSTATUS Open(ULONG priority, PWAVEFORMATEX format, ULONG period, PCALLBACK_FUNCTION callback,
                PVOID context, StreamClient** client) override;
  NTSTATUS Close(PVOID registration) override;
  NTSTATUS Start(PVOID registration, ULONG unused, PULONG period) override;
  NTSTATUS Stop(PVOID registration, ULONG unused1, ULONG unused2) override;
  NTSTATUS MapBuffer(StreamClient* client) override;
  NTSTATUS UnmapBuffer() override;
  NTSTATUS ProgramConverters(StreamClient* client) override;

  // IStreamEngine
  ULONG IsCapture() override { return direction_; }
  ULONG GetTypeIndex() override;
  NTSTATUS SetName(PCWSTR name) override;
  NTSTATUS GetName(PWSTR name) override;
  ULONG GetFormatCount() override;
  NTSTATUS GetFormat(ULONG index, PWAVEFORMATEXTENSIBLE format) override;
  ULONG GetPinCount() override;
  NTSTATUS GetPin(ULONG index, ICodecNode** pin) override;
  NTSTATUS SetWaveCreator(PMINIPORTCREATOR creator, REFCLSID portClassId) override;
  NTSTATUS SetTopologyCreator(PMINIPORTCREATOR creator) override;
  NTSTATUS Install(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN adapter) override;
  NTSTATUS Uninstall(PDEVICE_OBJECT deviceObject, PIRP unused1, PUNKNOWN unused2) override;
  NTSTATUS CheckFormat(PWAVEFORMATEX format) override;
  NTSTATUS RegisterCallback(PCALLBACK_FUNCTION callback, PVOID context, PVOID* registration) override;
  NTSTATUS UnregisterCallback(PVOID registration) override;
  NTSTATUS Init(ULONG direction) override;

  // Runs the processing nodes over `bytes` of the cyclic buffer in the current format. Bytes that are not
  // whole frames are refused (logged, STATUS_UNSUCCESSFUL). DISPATCH_LEVEL: no allocation, no wait.
  NTSTATUS ConvertBuffer(PVOID region, ULONG bytes);

 private:
  CStreamEngine();
  ~CStreamEngine() override;

  static void TimerDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
  void ServicePass();
  void Notify(ULONG kind, ULONG value);
  void NotifyRegion(ULONG kind, PVOID* data, PULONG count);
  // PCM of the current format to the planar float buffers and back; false for a layout that is not
  // converted (no processor runs over it then).
  bool SamplesToChannels(const BYTE* samples, ULONG frames);
  void ChannelsToSamples(PBYTE samples, ULONG frames);
  bool AppendFormat(const WAVEFORMATEXTENSIBLE& format);
  NTSTATUS BuildFormats(IHdaCodec* adapter);
  // Operations on the client lists take the list spin lock.
  PointerListNode* FindClient(CPointerList* list, PVOID registration);
  void RemoveClient(CPointerList* list, StreamClient* client);
  NTSTATUS InsertRunning(StreamClient* client);
  StreamClient* RunningHead();
  NTSTATUS SetDmaState(HDAUDIO_STREAM_STATE state);
  void StopAndResetDma();
  void SetTimer();
  void FreeClients(CPointerList* list);
  // Port, miniport and subdevice of one filter of the endpoint; *port gets the port's unknown.
  NTSTATUS InstallSubdevice(PDEVICE_OBJECT deviceObject, PIRP irp, REFCLSID portClassId,
                            PMINIPORTCREATOR creator, PUNKNOWN adapter, PUNKNOWN* port);
  void RemovePhysicalConnection(PDEVICE_OBJECT deviceObject);
  void RemoveSubdevice(PDEVICE_OBJECT deviceObject, PUNKNOWN& port);

  ULONG direction_ = kStreamEngineRender;
  PWSTR name_ = nullptr;  // paged, "Stre"
  PUNKNOWN wavePort_ = nullptr;
  GUID wavePortClassId_ = {};
  PUNKNOWN topologyPort_ = nullptr;
  PMINIPORTCREATOR waveCreator_ = nullptr;
  PMINIPORTCREATOR topologyCreator_ = nullptr;
  CPointerList* processors_ = nullptr;  // IStreamProcessor, one reference each
  CPointerList* pins_ = nullptr;        // ICodecNode, one reference each
  CPointerList* formats_ = nullptr;     // WAVEFORMATEXTENSIBLE blocks, "Stre"
  CPointerList* opened_ = nullptr;      // StreamClient
  CPointerList* running_ = nullptr;     // StreamClient, by descending priority; the head is master
  float* workBuffer_ = nullptr;         // kChunkFrames x kMaxChannels
  float* channelBuffers_[kMaxChannels] = {};
  CKernelMutex setupLock_;
  KSPIN_LOCK listLock_ = 0;
  PCALLBACK_OBJECT callbackObject_ = nullptr;
  WAVEFORMATEXTENSIBLE currentFormat_ = {};
  ULONG converterCount_ = 0;
  UCHAR converters_[4] = {};
  IHdaBusAccess* bus_ = nullptr;  // the adapter's; the adapter outlives its engines
  BOOLEAN capture_ = FALSE;
  HANDLE dmaEngine_ = nullptr;
  UCHAR streamId_ = 0;
  PMDL bufferMdl_ = nullptr;
  PBYTE buffer_ = nullptr;
  ULONG bufferSize_ = 0;
  ULONG fifoSize_ = 0;
  volatile ULONG* linkPosition_ = nullptr;
  ULONG lastPosition_ = 0;
  StreamClient* master_ = nullptr;
  // Tried by the service pass; held by Start and Stop while they change the DMA engine and buffer.
  CKernelMutex serviceLock_;
  USHORT streamFormat_ = 0;
  PKDPC dpc_ = nullptr;      // non-paged, "HDAS"
  PKTIMER timer_ = nullptr;  // non-paged, "HDAS"
};
