// The ASIO private interface: what the adapter offers the ASIO driver DLL through the device interface
// "RVASIOPrivateInterface" (buffered I/O controls, shared rings mapped into the client's process), its
// records, and the ring copies of the stream-engine callback.
#pragma once

#include "platform/base/guid.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/io.h"
#include "platform/portcls/unknown.h"

struct StreamClient;

// {DB4D55AC-CB0E-4611-8CEB-16E32336876D}
inline constexpr IID IID_IAsioPrivate = {
    0xDB4D55AC, 0xCB0E, 0x4611, {0x8C, 0xEB, 0x16, 0xE3, 0x23, 0x36, 0x87, 0x6D}};

constexpr ULONG AsioIoctl(ULONG function, ULONG access) {
  return CTL_CODE(FILE_DEVICE_SOUND, function, METHOD_BUFFERED, access);
}
inline constexpr ULONG kAsioRead = FILE_READ_ACCESS;
inline constexpr ULONG kAsioWrite = FILE_WRITE_ACCESS;
inline constexpr ULONG kAsioBoth = FILE_READ_ACCESS | FILE_WRITE_ACCESS;
inline constexpr ULONG IOCTL_ASIO_GET_DEVICE_NAME = AsioIoctl(0x800, kAsioRead);
inline constexpr ULONG IOCTL_ASIO_GET_CHANNELS = AsioIoctl(0x801, kAsioRead);
inline constexpr ULONG IOCTL_ASIO_GET_CHANNEL_INFO = AsioIoctl(0x802, kAsioBoth);
inline constexpr ULONG IOCTL_ASIO_GET_SAMPLE_TYPES = AsioIoctl(0x803, kAsioRead);
inline constexpr ULONG IOCTL_ASIO_GET_LATENCY_LIST = AsioIoctl(0x804, kAsioRead);
inline constexpr ULONG IOCTL_ASIO_SET_NOTIFY_EVENT = AsioIoctl(0x805, kAsioWrite);
inline constexpr ULONG IOCTL_ASIO_GET_IN_USE = AsioIoctl(0x806, kAsioRead);
inline constexpr ULONG IOCTL_ASIO_SET_SAMPLE_TYPE = AsioIoctl(0x807, kAsioWrite);
inline constexpr ULONG IOCTL_ASIO_SET_LATENCY = AsioIoctl(0x808, kAsioWrite);
inline constexpr ULONG IOCTL_ASIO_GET_LATENCIES = AsioIoctl(0x809, kAsioRead);
inline constexpr ULONG IOCTL_ASIO_GET_SAMPLE_RATE = AsioIoctl(0x80A, kAsioRead);
inline constexpr ULONG IOCTL_ASIO_CAN_SAMPLE_RATE = AsioIoctl(0x80B, kAsioWrite);
inline constexpr ULONG IOCTL_ASIO_SET_SAMPLE_RATE = AsioIoctl(0x80C, kAsioWrite);
inline constexpr ULONG IOCTL_ASIO_GET_BUFFER_SIZE = AsioIoctl(0x80D, kAsioRead);
inline constexpr ULONG IOCTL_ASIO_CREATE_BUFFERS = AsioIoctl(0x80E, kAsioBoth);
inline constexpr ULONG IOCTL_ASIO_DISPOSE_BUFFERS = AsioIoctl(0x80F, kAsioWrite);
inline constexpr ULONG IOCTL_ASIO_START = AsioIoctl(0x810, kAsioWrite);
inline constexpr ULONG IOCTL_ASIO_STOP = AsioIoctl(0x811, kAsioWrite);
inline constexpr ULONG IOCTL_ASIO_CLEAR_NOTIFY_EVENT = AsioIoctl(0x813, kAsioWrite);
static_assert(IOCTL_ASIO_GET_DEVICE_NAME == 0x1D6000 && IOCTL_ASIO_GET_CHANNEL_INFO == 0x1DE008 &&
              IOCTL_ASIO_SET_NOTIFY_EVENT == 0x1DA014 && IOCTL_ASIO_CREATE_BUFFERS == 0x1DE038 &&
              IOCTL_ASIO_CLEAR_NOTIFY_EVENT == 0x1DA04C);

// ---- records ----

struct AsioChannelCounts {
  ULONG ringCount;
  ULONG outputChannels;
  ULONG inputChannels;
  ULONG reserved;
};

struct ASIOChannelInfo {
  LONG channel;
  LONG isInput;
  LONG isActive;
  LONG channelGroup;
  LONG type;
  char name[32];
};
static_assert(sizeof(ASIOChannelInfo) == 52);

struct AsioLatencies {
  ULONG input;
  ULONG output;
};

struct AsioBufferSizes {
  ULONG minimum;
  ULONG maximum;
  ULONG preferred;
  ULONG granularity;
};

inline constexpr ULONG kAsioLatencyCount = 9;
inline constexpr ULONG kAsioLatencyTable[kAsioLatencyCount] = {2, 4, 6, 8, 10, 20, 30, 40, 50};

struct AsioLatencyList {
  ULONG current;
  ULONG count;
  ULONG entries[kAsioLatencyCount];
};
static_assert(sizeof(AsioLatencyList) == 44);

// Header of the sample-type list; the codes follow.
struct AsioSampleTypeListHeader {
  ULONG current;
  ULONG count;
};

struct AsioCreateBuffersEntry {
  ULONG isInput;
  ULONG channel;
};
struct AsioCreateBuffersHeader {
  ULONG totalSize;
  ULONG count;
};
// More entries than any card has channels are refused before anything is read.
inline constexpr ULONG kAsioMaxBufferRequests = 64;

// The first 40 bytes of every ring, in memory that the client can write.
struct AsioRingHeader {
  ULONG active;
  ULONG isInput;
  ULONG channels;
  ULONG firstChannel;
  ULONG dataBytes;
  ULONG ready;
  ULONG driverPosition;
  ULONG clientPosition;
  ULONG copyOffset;
  ULONG caughtUp;
};
static_assert(sizeof(AsioRingHeader) == 40);

// The published sample-type codes and the stream format each selects.
struct AsioSampleTypeFormat {
  ULONG code;
  USHORT containerBits;
  USHORT validBits;
};
inline constexpr AsioSampleTypeFormat kAsioSampleTypes[] = {
    {16, 16, 16}, {17, 24, 24}, {18, 32, 32}, {24, 32, 16}, {25, 32, 18}, {26, 32, 20}, {27, 32, 24}};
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
  virtual NTSTATUS CreateBuffers(PFILE_OBJECT file, const AsioCreateBuffersHeader* request,
                                 PULONGLONG reply, ULONG replyLength) = 0;
  virtual NTSTATUS DisposeBuffers(PFILE_OBJECT file) = 0;
  virtual NTSTATUS Start(PFILE_OBJECT file, HANDLE event) = 0;
  virtual NTSTATUS Stop(PFILE_OBJECT file) = 0;
};

// The dispatch hooks' part for files opened on the interface: true when `irp` belongs to such a file, and
// then the request was served and completed, its status in *status.
bool DispatchAsioRequest(PDEVICE_OBJECT deviceObject, PIRP irp, NTSTATUS* status);
