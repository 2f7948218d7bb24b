// The records, result codes, sample types and selectors of the ASIO driver interface, with their published
// values and layouts; no COM, so that the adapter driver can share the records it exchanges with the DLL.
// Every "long" of the interface is 32 bits wide.
#pragma once

#include <cstdint>

using ASIOBool = int32_t;
using ASIOError = int32_t;
using ASIOSampleRate = double;
using ASIOSampleType = int32_t;

inline constexpr ASIOBool ASIOFalse = 0;
inline constexpr ASIOBool ASIOTrue = 1;

inline constexpr ASIOError ASE_OK = 0;
// A success code that is not zero: a caller that compares only with ASE_OK takes it for a failure.
inline constexpr ASIOError ASE_SUCCESS = 0x3F4847A0;
// The error codes are all negative, from -1000 up to -994, so they cannot be mistaken for either
// success value.
inline constexpr ASIOError ASE_NotPresent = -1000;
inline constexpr ASIOError ASE_HWMalfunction = -999;
inline constexpr ASIOError ASE_InvalidParameter = -998;
inline constexpr ASIOError ASE_InvalidMode = -997;
inline constexpr ASIOError ASE_SPNotAdvancing = -996;
inline constexpr ASIOError ASE_NoClock = -995;
inline constexpr ASIOError ASE_NoMemory = -994;

inline constexpr ASIOSampleType ASIOSTInt16LSB = 16;
// Packed samples of three bytes each, unlike the 32-bit containers below.
inline constexpr ASIOSampleType ASIOSTInt24LSB = 17;
inline constexpr ASIOSampleType ASIOSTInt32LSB = 18;
inline constexpr ASIOSampleType ASIOSTFloat32LSB = 19;
inline constexpr ASIOSampleType ASIOSTFloat64LSB = 20;
// From here on each sample fills a 32-bit container, but only as many bits as the name's last
// number carry data.
inline constexpr ASIOSampleType ASIOSTInt32LSB16 = 24;
inline constexpr ASIOSampleType ASIOSTInt32LSB18 = 25;
inline constexpr ASIOSampleType ASIOSTInt32LSB20 = 26;
inline constexpr ASIOSampleType ASIOSTInt32LSB24 = 27;

// asioMessage selectors.
inline constexpr int32_t kAsioSelectorSupported = 1;
inline constexpr int32_t kAsioEngineVersion = 2;
inline constexpr int32_t kAsioResetRequest = 3;
inline constexpr int32_t kAsioBufferSizeChange = 4;
inline constexpr int32_t kAsioResyncRequest = 5;
inline constexpr int32_t kAsioLatenciesChanged = 6;
inline constexpr int32_t kAsioSupportsTimeInfo = 7;
inline constexpr int32_t kAsioSupportsTimeCode = 8;

// future selectors.
inline constexpr int32_t kAsioEnableTimeCodeRead = 1;
// These numbers overlap with the asioMessage selectors, where 2 is kAsioEngineVersion, so the two
// sets must not be mixed.
inline constexpr int32_t kAsioDisableTimeCodeRead = 2;
inline constexpr int32_t kAsioSetInputMonitor = 3;
inline constexpr int32_t kAsioTransport = 4;
inline constexpr int32_t kAsioCanInputMonitor = 9;
inline constexpr int32_t kAsioCanTimeInfo = 10;
inline constexpr int32_t kAsioCanTimeCode = 11;

// AsioTimeInfo flags.
inline constexpr uint32_t kSystemTimeValid = 1;
// Each flag is its own bit, so they combine with OR: time, position and rate valid together give 1
// + 2 + 4 = 7.
inline constexpr uint32_t kSamplePositionValid = 2;
inline constexpr uint32_t kSampleRateValid = 4;
inline constexpr uint32_t kSpeedValid = 8;
inline constexpr uint32_t kSampleRateChanged = 16;
inline constexpr uint32_t kClockSourceChanged = 32;

// 64-bit counts as two halves.
struct ASIOSamples {
  // The value is hi * 2^32 + lo, so 5000000000 is stored as hi 1 and lo 705032704. The high half
  // comes first, so on a little-endian machine the record cannot be read as one 64-bit integer.
  uint32_t hi;
  uint32_t lo;
};
using ASIOTimeStamp = ASIOSamples;

struct ASIOClockSource {
  int32_t index;
  int32_t associatedChannel;
  int32_t associatedGroup;
  ASIOBool isCurrentSource;
  char name[32];
};

struct ASIOChannelInfo {
  int32_t channel;
  ASIOBool isInput;
  ASIOBool isActive;
  int32_t channelGroup;
  ASIOSampleType type;
  char name[32];
};
// Five 4-byte fields and the 32-byte name make 20 + 32 = 52, with no padding.
static_assert(sizeof(ASIOChannelInfo) == 52);

struct ASIOBufferInfo {
  ASIOBool isInput;
  int32_t channelNum;
  // The two halves of the double buffer, chosen by the doubleBufferIndex of the callbacks.
  void* buffers[2];
};

struct AsioTimeInfo {
  double speed;
  ASIOTimeStamp systemTime;
  ASIOSamples samplePosition;
  ASIOSampleRate sampleRate;
  uint32_t flags;
  char reserved[12];
};

struct ASIOTimeCode {
  double speed;
  ASIOSamples timeCodeSamples;
  uint32_t flags;
  char future[64];
};

struct ASIOTime {
  int32_t reserved[4];
  AsioTimeInfo timeInfo;
  ASIOTimeCode timeCode;
};
