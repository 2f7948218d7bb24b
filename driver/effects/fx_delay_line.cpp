/*
 * Delays a signal by shifting one flat buffer: each push brings the newest `delay` samples to the
 * front and appends the new block behind them.
 */
#include "driver/effects/fx_delay_line.h"

#include "platform/dsp/vector_ops.h"

CFxDelayLine* CFxDelayLine::Create(LONG delay, LONG block) {
  if (delay < 0 || block < 0) return nullptr;
  auto* buffer = static_cast<float*>(FxAlloc(sizeof(float) * size_t(delay + block)));
  if (!buffer) return nullptr;
  auto* line = new CFxDelayLine(delay, block, buffer);
  if (!line) {
    FxFree(buffer);
    return nullptr;
  }
  line->Clear();
  return line;
}

CFxDelayLine::~CFxDelayLine() { FxFree(buffer_); }

LONG CFxDelayLine::Push(const float* samples, LONG n) {
  if (n < 0 || n > block_) return 0;
  // Has to precede the copy, which may overwrite these samples. Source and target can overlap:
  // delay 100 after a push of 10 moves samples 10..109 to 0..99.
  dsp::Move(buffer_ + lastPush_, buffer_, size_t(delay_));
  dsp::Copy(samples, buffer_ + delay_, size_t(n));
  lastPush_ = n;
  return n;
}

void CFxDelayLine::Clear() {
  dsp::Zero(buffer_, size_t(delay_ + block_));
  lastPush_ = 0;
}
