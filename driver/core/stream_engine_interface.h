// The stream engine of one endpoint: the endpoint's DMA engine and cyclic buffer, shared by several
// clients of which the running one of highest priority is master, and the endpoint's formats, pins and
// subdevices. Clients talk to it through ICyclicStreamControl and get its frames through its callback
// object; everyone else through IStreamEngine.
#pragma once

#include "driver/core/miniport_identity.h"
#include "platform/base/guid.h"
#include "platform/base/wave_format.h"
#include "platform/kernel/callback.h"
#include "platform/kernel/io.h"
#include "platform/portcls/unknown.h"

struct ICodecNode;

// {3D64C291-9F42-43E5-A468-2C5DC9BB2353}
inline constexpr IID IID_IStreamEngine = {
    0x3D64C291, 0x9F42, 0x43E5, {0xA4, 0x68, 0x2C, 0x5D, 0xC9, 0xBB, 0x23, 0x53}};
// {7C4D1930-875A-418C-A0A4-3A30456A8996}
inline constexpr IID IID_ICyclicStreamControl = {
    0x7C4D1930, 0x875A, 0x418C, {0xA0, 0xA4, 0x3A, 0x30, 0x45, 0x6A, 0x89, 0x96}};

inline constexpr ULONG kStreamEngineRender = 0;
inline constexpr ULONG kStreamEngineCapture = 1;

// Client priorities and the timer periods they ask for (ms).
inline constexpr ULONG kPriorityPhysicalStream = 2;
inline constexpr ULONG kPriorityPassThrough = 3;
inline constexpr ULONG kPriorityAsio = 4;
inline constexpr ULONG kPeriodStreams = 5;
inline constexpr ULONG kPeriodAsio = 2;

// Bytes of the name buffer GetName fills: 49 characters and the terminator.
inline constexpr ULONG kStreamEngineNameBytes = 100;

// Bytes of the cyclic buffer MapBuffer makes for a format: 50 ms, rounded up to whole 4096-byte granules
// and raised by granules until it holds whole frames. 0 without frames.
ULONG CyclicBufferBytes(ULONG averageBytesPerSec, ULONG blockAlign);

// One client of an engine (non-paged, "HDAS").
struct StreamClient {
  ULONG priority;
  PVOID registration;  // of the client's routine on the engine's callback object: the client's handle
  ULONG period;        // ms
  WAVEFORMATEXTENSIBLE format;
  BOOLEAN running;
};

// Frame kinds. A render region is the part of the cyclic buffer the hardware has just played, so what a
// client writes there is heard one whole cyclic buffer later; a capture region holds what it just wrote.
inline constexpr ULONG kFramePosition = 1;       // value: bytes the hardware advanced since the last pass
inline constexpr ULONG kFrameMasterChange = 2;   // value: the master's period (| kMasterChangeFromStop)
inline constexpr ULONG kFrameRenderRegion = 3;   // data, count: fill this region of the cyclic buffer
inline constexpr ULONG kFrameCaptureRegion = 4;  // data, count: this region holds new samples
inline constexpr ULONG kMasterChangeFromStop = 0x80000000;

// What every client's routine gets as its first argument, at DISPATCH_LEVEL from the timer or at
// PASSIVE_LEVEL from Start and Stop. A client may move a region's start and size; the engine takes them
// back from the frame.
struct StreamEngineFrame {
  StreamClient* client;  // the master, or null when none is
  ULONG kind;
  union {
    PVOID data;
    ULONG value;
  };
  ULONG count;
};

struct ICyclicStreamControl : IUnknown {
  // The format is checked (and a plain one normalised in the caller's buffer) by IStreamEngine::CheckFormat;
  // `callback` with `context` is registered on the engine's callback object. The new client is opened.
  virtual NTSTATUS Open(ULONG priority, PWAVEFORMATEX format, ULONG period, PCALLBACK_FUNCTION callback,
                        PVOID context, StreamClient** client) = 0;
  // Only an opened client that is not running (else STATUS_UNSUCCESSFUL); frees it.
  virtual NTSTATUS Close(PVOID registration) = 0;
  // Runs the client; when it becomes master the DMA engine is made again in its format and the timer set
  // to its period. *period gets the master's period.
  virtual NTSTATUS Start(PVOID registration, ULONG unused, PULONG period) = 0;
  // Back to opened; the DMA engine goes to the next master, or stops.
  virtual NTSTATUS Stop(PVOID registration, ULONG unused1, ULONG unused2) = 0;
  // DMA engine and cyclic buffer (50 ms) for the client's format, mapped into system space.
  virtual NTSTATUS MapBuffer(StreamClient* client) = 0;
  virtual NTSTATUS UnmapBuffer() = 0;
  // Stream format and stream ids of the endpoint's converters, for the current DMA engine.
  virtual NTSTATUS ProgramConverters(StreamClient* client) = 0;
};

struct IStreamEngine : IUnknown {
  virtual ULONG IsCapture() = 0;
  // An index of the endpoint type table; kNoEndpointTypeIndex when the engine has no pins.
  virtual ULONG GetTypeIndex() = 0;
  // At most 50 characters.
  virtual NTSTATUS SetName(PCWSTR name) = 0;
  // `name` holds kStreamEngineNameBytes.
  virtual NTSTATUS GetName(PWSTR name) = 0;
  virtual ULONG GetFormatCount() = 0;
  virtual NTSTATUS GetFormat(ULONG index, PWAVEFORMATEXTENSIBLE format) = 0;
  // The codec node objects of the endpoint's chain, in chain order.
  virtual ULONG GetPinCount() = 0;
  // No reference is added.
  virtual NTSTATUS GetPin(ULONG index, ICodecNode** pin) = 0;
  virtual NTSTATUS SetWaveCreator(PMINIPORTCREATOR creator, REFCLSID portClassId) = 0;
  virtual NTSTATUS SetTopologyCreator(PMINIPORTCREATOR creator) = 0;
  // Installs the endpoint's topology and wave subdevices and their physical connection while a jack pin of
  // the endpoint has a type, or removes them when none has.
  virtual NTSTATUS Install(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN adapter) = 0;
  // Removes the physical connection and the wave subdevice; the topology subdevice stays.
  virtual NTSTATUS Uninstall(PDEVICE_OBJECT deviceObject, PIRP unused1, PUNKNOWN unused2) = 0;
  // STATUS_SUCCESS for a format of the engine's list, else STATUS_NO_MATCH. A format of another tag than
  // the extensible one that matches is normalised in place (its first 16 bytes from the list, cbSize 0).
  virtual NTSTATUS CheckFormat(PWAVEFORMATEX format) = 0;
  virtual NTSTATUS RegisterCallback(PCALLBACK_FUNCTION callback, PVOID context, PVOID* registration) = 0;
  virtual NTSTATUS UnregisterCallback(PVOID registration) = 0;
  // Lists and the callback object, once at creation.
  virtual NTSTATUS Init(ULONG direction) = 0;
};
using PSTREAMENGINE = IStreamEngine*;
