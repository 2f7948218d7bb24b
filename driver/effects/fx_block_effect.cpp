/*
 * Re-blocks audio for the fast-convolution effects and supplies their spectral arithmetic.
 * CFxRealTransform packs a real frame into z_, its shared work buffer, and turns it into a
 * spectrum and back with the multiply kernels, so Init must succeed first. CFxBlockEffect::Process
 * runs ProcessBlock straight in the caller's buffers until a call that is not a whole number of
 * blocks starts buffering, which then lasts until the next SetFormat. CFxBlockEffectStage passes
 * formats and frames on to an embedded effect of this kind.
 */
#include "driver/effects/fx_block_effect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

float* NewFloats(LONG n) { return static_cast<float*>(FxAlloc(size_t(n) * sizeof(float))); }

}  // namespace

// ---- CFxComplexBuffer

bool CFxComplexBuffer::Resize(LONG n) {
  Release();
  re = NewFloats(n);
  im = NewFloats(n);
  if (!re || !im) {
    Release();
    return false;
  }
  length = n;
  return true;
}

void CFxComplexBuffer::Release() {
  // A view drops its pointers without freeing them, because the source owns the arrays. Clearing
  // view lets a later Resize own what it allocates.
  if (!view) {
    FxFree(re);
    FxFree(im);
  }
  re = im = nullptr;
  length = 0;
  view = 0;
}

// Copies bare pointers, so the source must keep its arrays while the view is in use. It must be
// another buffer, since Release clears this one first.
void CFxComplexBuffer::MakeView(const CFxComplexBuffer& source, LONG offset, LONG n) {
  Release();
  re = source.re + offset;
  im = source.im + offset;
  length = n;
  view = 1;
}

void CFxComplexBuffer::Zero() {
  if (length <= 0) return;
  std::memset(re, 0, size_t(length) * sizeof(float));
  std::memset(im, 0, size_t(length) * sizeof(float));
}

// ---- spectral kernels

void SpectrumMultiply(CFxComplexBuffer& out, const CFxComplexBuffer& a, const CFxComplexBuffer& x, LONG count) {
  // Both parts are computed before either is stored, so out may be a or x. The adding kernels
  // store the real part first and need a separate out.
  for (LONG k = 0; k < count; ++k) {
    const float r = a.re[k] * x.re[k] - a.im[k] * x.im[k];
    const float i = a.re[k] * x.im[k] + a.im[k] * x.re[k];
    out.re[k] = r;
    out.im[k] = i;
  }
}

void SpectrumMultiplyAdd(CFxComplexBuffer& out, const CFxComplexBuffer& a, const CFxComplexBuffer& x, LONG count) {
  for (LONG k = 0; k < count; ++k) {
    out.re[k] += a.re[k] * x.re[k] - a.im[k] * x.im[k];
    out.im[k] += a.re[k] * x.im[k] + a.im[k] * x.re[k];
  }
}

void SpectrumMirrorMultiplyAdd(CFxComplexBuffer& out, const CFxComplexBuffer& a, const CFxComplexBuffer& x,
                               LONG n) {
  for (LONG k = 0; k < n; ++k) {
    const float xr = x.re[n - k], xi = -x.im[n - k];
    out.re[k] += a.re[k] * xr - a.im[k] * xi;
    out.im[k] += a.re[k] * xi + a.im[k] * xr;
  }
}

void SpectrumConjMultiply(CFxComplexBuffer& out, const CFxComplexBuffer& a, const CFxComplexBuffer& x, LONG count) {
  for (LONG k = 0; k < count; ++k) {
    const float r = a.re[k] * x.re[k] + a.im[k] * x.im[k];
    const float i = a.re[k] * x.im[k] - a.im[k] * x.re[k];
    out.re[k] = r;
    out.im[k] = i;
  }
}

void SpectrumMirrorConjMultiplyAdd(CFxComplexBuffer& out, const CFxComplexBuffer& a, const CFxComplexBuffer& x,
                                   LONG n) {
  for (LONG k = 0; k < n; ++k) {
    const float xr = x.re[n - k], xi = x.im[n - k];
    out.re[k] += a.re[k] * xr - a.im[k] * xi;
    out.im[k] -= a.re[k] * xi + a.im[k] * xr;
  }
}

// ---- CFxRealTransform

bool CFxRealTransform::Init(LONG n) {
  if (!a_.Resize(n) || !b_.Resize(n) || !z_.Resize(n + 1)) return false;
  for (LONG i = 0; i < n; ++i) {
    // The angle in 32-bit floats, evaluated in this order, so that the tables match bit for bit.
    const float theta = (float(i) * -6.283185f * 0.5f) / float(n);
    // At i = 0 this gives A = 0.5 - 0.5j and B = 0.5 + 0.5j. At i = n / 2, A is about 0 and B
    // about 1, so that bin is the conjugate of the packed one.
    const float s = std::sin(theta), c = std::cos(theta);
    a_.re[i] = (1.0f + s) / 2.0f;
    a_.im[i] = -c / 2.0f;
    b_.re[i] = (1.0f - s) / 2.0f;
    b_.im[i] = c / 2.0f;
  }
  n_ = n;
  return true;
}

bool CFxRealTransform::Forward(CFxDspToolkitHandle& toolkit, const float* frame, CFxComplexBuffer& spectrum) {
  for (LONG m = 0; m < n_; ++m) {
    z_.re[m] = frame[2 * m];
    z_.im[m] = frame[2 * m + 1];
  }
  if (toolkit.Fft(z_.re, z_.im, z_.re, z_.im, n_) != n_) return false;
  // The packed transform repeats after N bins. Without this copy the mirrored kernel would read a
  // stale bin N at k = 0.
  z_.re[n_] = z_.re[0];
  z_.im[n_] = z_.im[0];
  SpectrumMultiply(spectrum, a_, z_, n_);
  SpectrumMirrorMultiplyAdd(spectrum, b_, z_, n_);
  // The Nyquist bin is the sum of the even samples minus that of the odd ones. For the frame {3,
  // 1} with N = 1, bin 0 is 4 and bin 1 is 2.
  spectrum.re[n_] = z_.re[0] - z_.im[0];
  spectrum.im[n_] = 0.0f;
  return true;
}

bool CFxRealTransform::Inverse(CFxDspToolkitHandle& toolkit, const CFxComplexBuffer& spectrum, float* frame) {
  // Rebuilds the packed bins, reading bin N of the spectrum too. For bins 4 and 2, (0.5 + 0.5j) *
  // 4 + (0.5 - 0.5j) * 2 = 3 + 1j, the samples 3 and 1.
  SpectrumConjMultiply(z_, a_, spectrum, n_);
  SpectrumMirrorConjMultiplyAdd(z_, b_, spectrum, n_);
  // A forward transform with the real and imaginary parts exchanged is N times the inverse one.
  if (toolkit.Fft(z_.im, z_.re, z_.im, z_.re, n_) != n_) return false;
  const float scale = 1.0f / float(n_);
  for (LONG m = 0; m < n_; ++m) {
    frame[2 * m] = z_.re[m] * scale;
    frame[2 * m + 1] = z_.im[m] * scale;
  }
  return true;
}

// ---- CFxBlockEffect

CFxBlockEffect::~CFxBlockEffect() {
  for (int c = 0; c < kMaxChannels; ++c) {
    FxFree(inputBlocks_[c]);
    FxFree(outputBlocks_[c]);
  }
}

LONG CFxBlockEffect::SetFormat(const WAVEFORMATEXTENSIBLE* format) {
  bufferingStarted_ = 0;
  return CFxEffect::SetFormat(format);
}

bool CFxBlockEffect::TakeFormat(const WAVEFORMATEXTENSIBLE* format) {
  // The qualified call lets a derived SetFormat use TakeFormat without calling itself again.
  if (CFxBlockEffect::SetFormat(format) != 0) return false;
  const WORD channels = format->Format.nChannels;
  if (errorState_ || (channels != 2 && channels != 6)) {
    formatState_ = -1;
    return false;
  }
  outputFormat_.Format.nChannels = 2;
  outputFormat_.Format.nBlockAlign = WORD(outputFormat_.Format.wBitsPerSample / 4);
  outputFormat_.Format.nAvgBytesPerSec = outputFormat_.Format.nBlockAlign * outputFormat_.Format.nSamplesPerSec;
  return true;
}

LONG CFxBlockEffect::UpdateParams() {
  const LONG result = (changeFlags_ & 1) ? 1 : 0;
  changeFlags_ = 0;
  return result;
}

ULONG CFxBlockEffect::Channels(const WAVEFORMATEXTENSIBLE& format) const {
  return std::min<ULONG>(format.Format.nChannels, kMaxChannels);
}

bool CFxBlockEffect::StartBuffering() {
  const size_t bytes = size_t(blockLength_) * sizeof(float);
  for (int c = 0; c < kMaxChannels; ++c) {
    if (!inputBlocks_[c]) inputBlocks_[c] = NewFloats(blockLength_);
    if (!outputBlocks_[c]) outputBlocks_[c] = NewFloats(blockLength_);
    if (!inputBlocks_[c] || !outputBlocks_[c]) {
      errorState_ = -1;
      return false;
    }
    std::memset(inputBlocks_[c], 0, bytes);
    std::memset(outputBlocks_[c], 0, bytes);
  }
  inputFill_ = 0;
  // These zero frames are the delay. Between calls, input fill plus available output stays at
  // block length - 1, which lets Process give as many frames as it takes.
  outputAvailable_ = blockLength_ - 1;
  bufferingStarted_ = 1;
  return true;
}

ULONG CFxBlockEffect::Process(float* const* input, float* const* output, ULONG frames) {
  if (errorState_ || formatState_) return 0;
  const ULONG inChannels = Channels(inputFormat_);
  const ULONG outChannels = Channels(outputFormat_);
  const ULONG block = ULONG(blockLength_);

  // Once buffering has started, even whole blocks take the loop below, since the direct path would
  // skip the frames still held in the block buffers.
  if (!bufferingStarted_ && frames % block == 0) {
    float* blocks[kMaxChannels] = {};
    for (ULONG offset = 0; offset < frames; offset += block) {
      for (ULONG c = 0; c < inChannels; ++c) blocks[c] = input[c] + offset;
      Hook12(blocks);
      if (output != input) {
        for (ULONG c = 0; c < outChannels; ++c) {
          std::memmove(output[c] + offset, input[c] + offset, block * sizeof(float));
        }
      }
    }
    return frames;
  }

  if (!bufferingStarted_ && !StartBuffering()) return 0;
  ULONG consumed = 0;
  ULONG produced = 0;
  // With a block of 4 and a first call of 6 frames, the first pass takes 4 and gives 3 zeros, then
  // the block runs. The second pass takes 2 and gives 3, leaving 2 in and 1 out.
  while (consumed < frames || produced < frames) {
    const ULONG take = std::min<ULONG>(frames - consumed, block - ULONG(inputFill_));
    for (ULONG c = 0; c < inChannels; ++c) {
      std::memcpy(inputBlocks_[c] + inputFill_, input[c] + consumed, take * sizeof(float));
    }
    inputFill_ += LONG(take);
    consumed += take;

    const ULONG give = std::min<ULONG>(frames - produced, ULONG(outputAvailable_));
    for (ULONG c = 0; c < outChannels; ++c) {
      std::memcpy(output[c] + produced, outputBlocks_[c], give * sizeof(float));
      std::memmove(outputBlocks_[c], outputBlocks_[c] + give, (ULONG(outputAvailable_) - give) * sizeof(float));
    }
    outputAvailable_ -= LONG(give);
    produced += give;

    // When the input block is full the old output has been used up, so the new block overwrites
    // nothing still waiting.
    if (inputFill_ == blockLength_) {
      Hook11(inputBlocks_, outputBlocks_);
      if (errorState_ || formatState_) return 0;
      inputFill_ -= blockLength_;
      outputAvailable_ = blockLength_;
    }
  }
  return frames;
}

// ---- CFxBlockEffectStage

LONG CFxBlockEffectStage::SetFormat(const WAVEFORMATEXTENSIBLE* format) {
  if (CFxEffect::SetFormat(format) != 0) return -1;
  if (Engine().SetFormat(format) != 0) {
    formatState_ = -1;
    return -1;
  }
  // The stage reports the engine's output format, which can have fewer channels than the input.
  outputFormat_ = *Engine().GetOutputFormat();
  return 0;
}

ULONG CFxBlockEffectStage::Process(float* const* input, float* const* output, ULONG frames) {
  if (errorState_ || formatState_) return 0;
  UpdateParams();
  Engine().Process(input, output, frames);
  return frames;
}
