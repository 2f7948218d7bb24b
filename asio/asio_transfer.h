// What the buffer-switch thread works on: the host's double buffers, the shared rings they map onto, and
// one wake-up's copy between them with the host's buffer-switch calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contracts/asio_ioctl.h"
#include "platform/asio/iasio.h"

// One host buffer (channel).
struct AsioBufferRecord {
  uint32_t isInput;
  uint32_t ringIndex;
  uint32_t channelOffset;  // within the ring's interleaved frame
  uint32_t position;       // frame in the double buffer, 0 .. double size - 1
  uint32_t framesLeft;     // before the current half is complete
  uint8_t* half[2];        // one allocation; half 1 follows half 0
};

struct AsioStream {
  AsioRingHeader** rings = nullptr;  // ring table, ringCount entries (null until buffers exist)
  uint32_t ringCount = 0;
  AsioBufferRecord* records = nullptr;
  uint32_t recordCount = 0;
  uint32_t sampleBytes = 2;
  uint32_t bufferSize = 0;  // frames per half
  uint32_t doubleSize = 0;
  uint32_t sampleRate = 0;  // Hz
  ASIOCallbacks* callbacks = nullptr;
  bool timeInfoMode = false;
  ASIOTime timeRecord{};
  uint32_t halfIndex = 0;
  uint64_t sampleCounter = 0;
  uint64_t timeStampNs = 0;
};

// Bytes of one sample of an ASIO type in rings and buffers.
uint32_t AsioSampleBytes(int32_t type);

// A ring the driver wrote can be walked: at least one channel and data of whole frames.
bool AsioRingIsUsable(const AsioRingHeader& ring, uint32_t sampleBytes);

// One wake-up of the data event: moves what every active ring allows, at most 10 ms, and calls the host's
// switch for every half completed. Allocates nothing.
void TransferBuffers(AsioStream& stream);
