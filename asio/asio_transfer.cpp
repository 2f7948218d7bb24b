/*
 * Moves samples between the shared rings and the host's double buffers and notifies the host when
 * a half is complete. TransferBuffers finds the frame count that all active ring positions allow,
 * copies it in runs that end at half boundaries, and lets SwitchHalf call the host. All records
 * advance in step, so the first one's framesLeft stands for the rest. The rings must have passed
 * AsioRingIsUsable, as their sizes are used as divisors.
 */
#include "asio/asio_transfer.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/mmsystem.h"

// The 32-bit types with fewer valid bits still occupy 4 bytes. Any type not listed counts as 2
// bytes, so the result is never 0.
uint32_t AsioSampleBytes(int32_t type) {
  switch (type) {
    case ASIOSTInt24LSB:
      return 3;
    case ASIOSTInt32LSB:
    case ASIOSTInt32LSB16:
    case ASIOSTInt32LSB18:
    case ASIOSTInt32LSB20:
    case ASIOSTInt32LSB24:
      return 4;
    default:
      return 2;
  }
}

// The data must hold a whole number of frames. Two channels of 3 bytes make 6-byte frames, so 6144
// bytes pass and 6145 do not. The channel test comes first and keeps the modulo from dividing by
// zero.
bool AsioRingIsUsable(const AsioRingHeader& ring, uint32_t sampleBytes) {
  const uint64_t frameBytes = uint64_t(ring.channels) * sampleBytes;
  return ring.channels >= 1 && frameBytes <= UINT32_MAX && ring.dataBytes >= frameBytes &&
         ring.dataBytes % frameBytes == 0;
}

namespace {

template <uint32_t kBytes>
void CopySamples(AsioStream& stream, uint32_t frames) {
  for (uint32_t r = 0; r < stream.recordCount; ++r) {
    AsioBufferRecord& record = stream.records[r];
    AsioRingHeader* ring = stream.rings[record.ringIndex];
    uint8_t* data = AsioRingData(ring);
    uint8_t* const dataEnd = data + ring->dataBytes;
    const uint32_t ringStep = ring->channels * kBytes;
    // Samples are interleaved in the ring: with 2 channels of 4 bytes, channel offset 1 starts 4
    // bytes into the frame and steps by 8.
    uint8_t* ringAt = data + ring->copyOffset + record.channelOffset * kBytes;
    uint8_t* const bufferStart = record.half[0];
    uint8_t* const bufferEnd = bufferStart + size_t(stream.doubleSize) * kBytes;
    uint8_t* bufferAt = bufferStart + size_t(record.position) * kBytes;
    for (uint32_t i = 0; i < frames; ++i) {
      // Wraps to this channel's slot in the first frame, not to the start of the data, which
      // belongs to channel offset 0.
      if (ringAt >= dataEnd) ringAt = data + record.channelOffset * kBytes;
      if (bufferAt >= bufferEnd) bufferAt = bufferStart;
      if (record.isInput)
        std::memcpy(bufferAt, ringAt, kBytes);
      else
        std::memcpy(ringAt, bufferAt, kBytes);
      ringAt += ringStep;
      bufferAt += kBytes;
    }
  }
}

void SwitchHalf(AsioStream& stream) {
  // Milliseconds become nanoseconds. The widening comes before the multiplication, which would
  // overflow 32 bits after about 4 ms.
  const uint64_t nowNs = uint64_t(timeGetTime()) * 1000000u;
  stream.sampleCounter += stream.bufferSize;
  stream.timeStampNs = nowNs;
  ASIOCallbacks* callbacks = stream.callbacks;
  if (stream.timeInfoMode) {
    AsioTimeInfo& info = stream.timeRecord.timeInfo;
    info.systemTime = {uint32_t(nowNs >> 32), uint32_t(nowNs)};
    info.samplePosition = {uint32_t(stream.sampleCounter >> 32), uint32_t(stream.sampleCounter)};
    if (callbacks && callbacks->bufferSwitchTimeInfo)
      callbacks->bufferSwitchTimeInfo(&stream.timeRecord, int32_t(stream.halfIndex), ASIOTrue);
    // Change flags are reported in one callback and then cleared.
    info.flags &= ~(kSampleRateChanged | kClockSourceChanged);
  } else if (callbacks && callbacks->bufferSwitch) {
    callbacks->bufferSwitch(int32_t(stream.halfIndex), ASIOTrue);
  }
  // Flipped after the callback, which must receive the index of the half just finished.
  stream.halfIndex ^= 1;
}

}  // namespace

void TransferBuffers(AsioStream& stream) {
  if (stream.recordCount == 0 || stream.bufferSize == 0 || !stream.rings) return;
  const uint32_t sampleBytes = stream.sampleBytes;
  // Limits one call to about 10 ms: 44100 / 1000 * 10 gives 440 frames in integer arithmetic. What
  // remains waits for the next call.
  uint32_t cap = stream.sampleRate / 1000 * 10;
  for (uint32_t i = 0; i < stream.ringCount; ++i) {
    AsioRingHeader* ring = stream.rings[i];
    if (!ring || !ring->active) continue;
    ring->caughtUp = 0;
    const uint32_t dataBytes = ring->dataBytes;
    // The driver writes the position; one outside the data counts as nothing available.
    const uint32_t driverPosition = ring->driverPosition;
    if (driverPosition >= dataBytes) return;
    // Distance from the client's position to the driver's around the ring. With 4096 data bytes,
    // client 3840, driver 256 and 8-byte frames, it is 512 bytes or 64 frames. Equal positions
    // give 0.
    const uint32_t available =
        (driverPosition + dataBytes - ring->clientPosition) % dataBytes / (ring->channels * sampleBytes);
    cap = std::min(cap, available);
  }
  while (cap > 0) {
    // With cap 480, 100 frames left and buffers of 256, the runs are 100, 256 and 124.
    const uint32_t frames = std::min(cap, stream.records[0].framesLeft);
    switch (sampleBytes) {
      case 2:
        CopySamples<2>(stream, frames);
        break;
      case 3:
        CopySamples<3>(stream, frames);
        break;
      case 4:
        CopySamples<4>(stream, frames);
        break;
      default:
        break;
    }
    bool halfComplete = false;
    for (uint32_t r = 0; r < stream.recordCount; ++r) {
      AsioBufferRecord& record = stream.records[r];
      record.framesLeft -= frames;
      if (record.framesLeft == 0) {
        record.framesLeft = stream.bufferSize;
        halfComplete = true;
      }
      record.position = (record.position + frames) % stream.doubleSize;
    }
    for (uint32_t i = 0; i < stream.ringCount; ++i) {
      AsioRingHeader* ring = stream.rings[i];
      if (!ring || !ring->active) continue;
      const uint32_t step = sampleBytes * ring->channels * frames;
      // The sum is formed in 64 bits so it can't overflow before the modulo.
      ring->clientPosition = uint32_t((uint64_t(ring->clientPosition) + step) % ring->dataBytes);
      ring->copyOffset = uint32_t((uint64_t(ring->copyOffset) + step) % ring->dataBytes);
      if (ring->clientPosition == ring->driverPosition) ring->caughtUp = 1;
    }
    // Called after all positions have moved, so the host gets a half that this transfer has
    // finished with.
    if (halfComplete) SwitchHalf(stream);
    cap -= frames;
  }
}
