// The adapter driver's private ASIO interface as the DLL sees it: the device-interface class, the I/O
// controls (buffered, sent on a handle opened on the interface) and the records they carry.
#pragma once

#include <cstdint>

#include "platform/base/guid.h"
#include "platform/kernel/io.h"

// {3B4D22E7-CC10-4B58-A738-4478E2644723}
inline constexpr GUID GUID_DEVINTERFACE_ASIO_PRIVATE = {
    0x3B4D22E7, 0xCC10, 0x4B58, {0xA7, 0x38, 0x44, 0x78, 0xE2, 0x64, 0x47, 0x23}};

constexpr uint32_t AsioControlCode(uint32_t function, uint32_t access) {
  return CTL_CODE(FILE_DEVICE_SOUND, function, METHOD_BUFFERED, access);
}
inline constexpr uint32_t kAsioQuery = FILE_READ_ACCESS;
inline constexpr uint32_t kAsioCommand = FILE_WRITE_ACCESS;
inline constexpr uint32_t kAsioExchange = FILE_READ_ACCESS | FILE_WRITE_ACCESS;

inline constexpr uint32_t IOCTL_ASIO_GET_DEVICE_NAME = AsioControlCode(0x800, kAsioQuery);
inline constexpr uint32_t IOCTL_ASIO_GET_CHANNELS = AsioControlCode(0x801, kAsioQuery);
inline constexpr uint32_t IOCTL_ASIO_GET_CHANNEL_INFO = AsioControlCode(0x802, kAsioExchange);
inline constexpr uint32_t IOCTL_ASIO_GET_SAMPLE_TYPES = AsioControlCode(0x803, kAsioQuery);
inline constexpr uint32_t IOCTL_ASIO_GET_LATENCY_LIST = AsioControlCode(0x804, kAsioQuery);
inline constexpr uint32_t IOCTL_ASIO_SET_NOTIFY_EVENT = AsioControlCode(0x805, kAsioCommand);
inline constexpr uint32_t IOCTL_ASIO_GET_IN_USE = AsioControlCode(0x806, kAsioQuery);
inline constexpr uint32_t IOCTL_ASIO_SET_SAMPLE_TYPE = AsioControlCode(0x807, kAsioCommand);
inline constexpr uint32_t IOCTL_ASIO_SET_LATENCY = AsioControlCode(0x808, kAsioCommand);
inline constexpr uint32_t IOCTL_ASIO_GET_LATENCIES = AsioControlCode(0x809, kAsioQuery);
inline constexpr uint32_t IOCTL_ASIO_GET_SAMPLE_RATE = AsioControlCode(0x80A, kAsioQuery);
inline constexpr uint32_t IOCTL_ASIO_CAN_SAMPLE_RATE = AsioControlCode(0x80B, kAsioCommand);
inline constexpr uint32_t IOCTL_ASIO_SET_SAMPLE_RATE = AsioControlCode(0x80C, kAsioCommand);
inline constexpr uint32_t IOCTL_ASIO_GET_BUFFER_SIZE = AsioControlCode(0x80D, kAsioQuery);
inline constexpr uint32_t IOCTL_ASIO_CREATE_BUFFERS = AsioControlCode(0x80E, kAsioExchange);
inline constexpr uint32_t IOCTL_ASIO_DISPOSE_BUFFERS = AsioControlCode(0x80F, kAsioCommand);
inline constexpr uint32_t IOCTL_ASIO_START = AsioControlCode(0x810, kAsioCommand);
inline constexpr uint32_t IOCTL_ASIO_STOP = AsioControlCode(0x811, kAsioCommand);
inline constexpr uint32_t IOCTL_ASIO_CLEAR_NOTIFY_EVENT = AsioControlCode(0x813, kAsioCommand);
static_assert(IOCTL_ASIO_GET_DEVICE_NAME == 0x1D6000 && IOCTL_ASIO_GET_CHANNEL_INFO == 0x1DE008 &&
              IOCTL_ASIO_SET_NOTIFY_EVENT == 0x1DA014 && IOCTL_ASIO_GET_BUFFER_SIZE == 0x1D6034 &&
              IOCTL_ASIO_CREATE_BUFFERS == 0x1DE038 && IOCTL_ASIO_STOP == 0x1DA044 &&
              IOCTL_ASIO_CLEAR_NOTIFY_EVENT == 0x1DA04C);

struct AsioChannelCounts {
  uint32_t ringCount;  // one ring per ASIO-capable endpoint
  uint32_t outputChannels;
  uint32_t inputChannels;
  uint32_t reserved;
};
static_assert(sizeof(AsioChannelCounts) == 16);

// The current type, the count, then the types.
struct AsioSampleTypeListHeader {
  uint32_t current;
  uint32_t count;
};

inline constexpr uint32_t kAsioLatencyCount = 9;
struct AsioLatencyList {
  uint32_t current;
  uint32_t count;
  uint32_t milliseconds[kAsioLatencyCount];
};
static_assert(sizeof(AsioLatencyList) == 44);

struct AsioLatencies {
  uint32_t input;   // frames
  uint32_t output;  // frames
};

struct AsioBufferSizes {
  uint32_t minimum;  // frames
  uint32_t maximum;
  uint32_t preferred;
  uint32_t granularity;
};
static_assert(sizeof(AsioBufferSizes) == 16);

// The header, then `count` entries.
struct AsioCreateBuffersRequest {
  uint32_t totalSize;  // 8 + 8 x count
  uint32_t count;
};
struct AsioCreateBuffersEntry {
  uint32_t isInput;
  uint32_t channel;
};

// The start of every shared ring; interleaved frames of the ring's channels follow.
struct AsioRingHeader {
  uint32_t active;
  uint32_t isInput;
  uint32_t channels;
  uint32_t firstChannel;
  uint32_t dataBytes;
  uint32_t ready;           // position ticks the driver has handled; 0 until the stream runs
  uint32_t driverPosition;  // byte offset in the data
  uint32_t clientPosition;  // written by the DLL only, as are the next two
  uint32_t copyOffset;
  uint32_t caughtUp;
};
static_assert(sizeof(AsioRingHeader) == 40);

inline uint8_t* AsioRingData(AsioRingHeader* ring) { return reinterpret_cast<uint8_t*>(ring + 1); }
