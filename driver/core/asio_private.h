// The ASIO private interface: what the adapter offers the ASIO driver DLL through the device interface
// "RVASIOPrivateInterface" (buffered I/O controls, shared rings mapped into the client's process), its
// records, and the ring copies of the stream-engine callback.
#pragma once

#include "contracts/asio_ioctl.h"
#include "platform/asio/asio_records.h"
#include "platform/base/guid.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/io.h"
#include "platform/portcls/unknown.h"

struct StreamClient;

// {DB4D55AC-CB0E-4611-8CEB-16E32336876D}
inline constexpr IID IID_IAsioPrivate = {
    0xDB4D55AC, 0xCB0E, 0x4611, {0x8C, 0xEB, 0x16, 0xE3, 0x23, 0x36, 0x87, 0x6D}};

// ---- records (the ones the DLL shares come from its headers) ----

inline constexpr ULONG kAsioLatencyTable[kAsioLatencyCount] = {2, 4, 6, 8, 10, 20, 30, 40, 50};

// More entries than any card has channels are refused before anything is read.
inline constexpr ULONG kAsioMaxBufferRequests = 64;

// The published sample-type codes and the stream format each selects.
struct AsioSampleTypeFormat {
  ULONG code;
  USHORT containerBits;
  USHORT validBits;
};
inline constexpr AsioSampleTypeFormat kAsioSampleTypes[] = {
    {ASIOSTInt16LSB, 16, 16},   {ASIOSTInt24LSB, 24, 24},   {ASIOSTInt32LSB, 32, 32},
    {ASIOSTInt32LSB16, 32, 16}, {ASIOSTInt32LSB18, 32, 18}, {ASIOSTInt32LSB20, 32, 20},
    {ASIOSTInt32LSB24, 32, 24}};
// Null for a code outside the table.
const AsioSampleTypeFormat* FindAsioSampleType(ULONG code);
// The code a listed stream format offers, or 0 when it offers none.
ULONG AsioSampleTypeOf(USHORT containerBits, USHORT validBits);

// ---- kernel side of a ring ----

// One entry per stream engine. The copies run only on the fields kept here, never on the header the
// client can write; the header only mirrors them.
struct AsioRingEntry {
  PVOID ring;         // header and data, non-paged, "HalH"
  PVOID userAddress;  // in the owner's process
  PMDL mdl;
  StreamClient* client;
  AsioRingHeader* header;
  PBYTE data;
  ULONG dataBytes;
  ULONG channels;
  ULONG frameBytes;
  ULONG driverPosition;
  ULONG ready;
  BOOLEAN active;
  BOOLEAN isInput;
};

// Copies `bytes` between the ring's data at the driver position and `region`, wrapping at the end of the
// data, and advances the driver position. A region as large as the data or larger is left alone. At most
// two moves; DISPATCH_LEVEL.
void AsioCopyRingToRegion(AsioRingEntry& ring, PBYTE region, ULONG bytes);
void AsioCopyRegionToRing(AsioRingEntry& ring, const BYTE* region, ULONG bytes);

// One open of the interface (non-paged, "HalH").
struct AsioSession {
  AsioSession* next;
  AsioSession* previous;
  PFILE_OBJECT fileObject;
  PKEVENT notifyEvent;     // referenced, or null
  PKEVENT dataReadyEvent;  // referenced, or null
  ULONG hasRings;
};

// The adapter's ASIO operations, reached through the dispatch hooks. Every operation but Open looks the
// file's session up first (none: STATUS_INVALID_PARAMETER). Lengths are in/out where the operation
// reports a size.
struct IAsioPrivate : IUnknown {
  virtual NTSTATUS Open(PFILE_OBJECT file) = 0;
  virtual NTSTATUS Reserved() = 0;
  virtual NTSTATUS Close(PFILE_OBJECT file) = 0;
  virtual NTSTATUS GetDeviceName(PFILE_OBJECT file, PCHAR buffer, PULONG length) = 0;
  virtual NTSTATUS GetChannels(PFILE_OBJECT file, PVOID buffer, ULONG length) = 0;
  virtual NTSTATUS GetChannelInfo(PFILE_OBJECT file, ASIOChannelInfo* record, ULONG length) = 0;
  virtual NTSTATUS SetNotifyEvent(PFILE_OBJECT file, HANDLE event) = 0;
  virtual NTSTATUS ClearNotifyEvent(PFILE_OBJECT file) = 0;
  virtual NTSTATUS GetInUse(PFILE_OBJECT file, PULONG buffer, PULONG length) = 0;
  virtual NTSTATUS GetSampleTypes(PFILE_OBJECT file, PULONG buffer, PULONG length) = 0;
  virtual NTSTATUS GetLatencyList(PFILE_OBJECT file, AsioLatencyList* buffer, PULONG length) = 0;
  virtual NTSTATUS SetSampleType(PFILE_OBJECT file, ULONG type) = 0;
  virtual NTSTATUS SetLatency(PFILE_OBJECT file, ULONG index) = 0;
  virtual NTSTATUS GetLatencies(PFILE_OBJECT file, AsioLatencies* latencies) = 0;
  virtual NTSTATUS GetSampleRate(PFILE_OBJECT file, PULONG rate) = 0;
  virtual NTSTATUS CanSampleRate(PFILE_OBJECT file, ULONG rate) = 0;
  virtual NTSTATUS SetSampleRate(PFILE_OBJECT file, ULONG rate) = 0;
  virtual NTSTATUS GetBufferSize(PFILE_OBJECT file, AsioBufferSizes* sizes) = 0;
  // `request` was checked to hold the entries its count announces.
  virtual NTSTATUS CreateBuffers(PFILE_OBJECT file, const AsioCreateBuffersRequest* request,
                                 PULONGLONG reply, ULONG replyLength) = 0;
  virtual NTSTATUS DisposeBuffers(PFILE_OBJECT file) = 0;
  virtual NTSTATUS Start(PFILE_OBJECT file, HANDLE event) = 0;
  virtual NTSTATUS Stop(PFILE_OBJECT file) = 0;
};

// The dispatch hooks' part for files opened on the interface: true when `irp` belongs to such a file, and
// then the request was served and completed, its status in *status.
bool DispatchAsioRequest(PDEVICE_OBJECT deviceObject, PIRP irp, NTSTATUS* status);
