// Building blocks of the fast-convolution effects: split complex buffers, the spectral kernels, the real
// transform of a 2N-sample frame through an N-point complex FFT, and the block effect that cuts the
// caller's blocks of any length into the convolver's fixed block.
#pragma once

#include "driver/engine/fx_dsp_toolkit.h"
#include "driver/engine/fx_effect.h"

// A split complex array from FxAlloc, or a view into another buffer's arrays.
class CFxComplexBuffer {
 public:
  FX_ALLOCATED_CLASS

  CFxComplexBuffer() = default;
  explicit CFxComplexBuffer(LONG n) { Resize(n); }
  virtual ~CFxComplexBuffer() { Release(); }
  CFxComplexBuffer(const CFxComplexBuffer&) = delete;
  CFxComplexBuffer& operator=(const CFxComplexBuffer&) = delete;

  // Frees owned arrays and takes two new ones of n values; false (length 0) when they cannot be had.
  bool Resize(LONG n);
  void Release();
  // Points at n values of the source from `offset` on; owns nothing.
  void MakeView(const CFxComplexBuffer& source, LONG offset, LONG n);
  void Zero();

  float* re = nullptr;
  float* im = nullptr;
  LONG length = 0;
  LONG view = 0;
};

// Complex kernels over bins k = 0 .. count-1; the mirrored ones read x[n - k], so x needs n + 1 bins.
void SpectrumMultiply(CFxComplexBuffer& out, const CFxComplexBuffer& a, const CFxComplexBuffer& x, LONG count);
void SpectrumMultiplyAdd(CFxComplexBuffer& out, const CFxComplexBuffer& a, const CFxComplexBuffer& x, LONG count);
void SpectrumMirrorMultiplyAdd(CFxComplexBuffer& out, const CFxComplexBuffer& a, const CFxComplexBuffer& x,
                               LONG n);  // out[k] += a[k] conj(x[n - k])
void SpectrumConjMultiply(CFxComplexBuffer& out, const CFxComplexBuffer& a, const CFxComplexBuffer& x, LONG count);
void SpectrumMirrorConjMultiplyAdd(CFxComplexBuffer& out, const CFxComplexBuffer& a, const CFxComplexBuffer& x,
                                   LONG n);  // out[k] += conj(a[k] x[n - k])

// Real transform of 2N samples as an N-point complex FFT of the even/odd pairs, untangled with the
// twiddle tables A and B; the spectrum has N + 1 bins.
class CFxRealTransform {
 public:
  // Builds the twiddles and the packed work buffer; false when they cannot be had.
  bool Init(LONG n);
  // Spectrum of 2N samples into `spectrum` (N + 1 bins); false when the transform could not be made.
  bool Forward(CFxDspToolkitHandle& toolkit, const float* frame, CFxComplexBuffer& spectrum);
  // 2N samples of the inverse transform of an (N + 1)-bin spectrum.
  bool Inverse(CFxDspToolkitHandle& toolkit, const CFxComplexBuffer& spectrum, float* frame);

  LONG Size() const { return n_; }

 private:
  LONG n_ = 0;
  CFxComplexBuffer a_;
  CFxComplexBuffer b_;
  CFxComplexBuffer z_;
};

// Re-blocks the caller's frames for a block effect. While buffering has not started and the frame count
// is a multiple of the block, the block work runs straight in the caller's input buffers (Hook12); else the
// frames pass the effect's own block buffers (Hook11) with block length - 1 frames of delay.
class CFxBlockEffect : public CFxEffect {
 public:
  static constexpr int kMaxChannels = 8;

  ~CFxBlockEffect() override;

  // Clears buffering started, so that the next call may take the direct path again.
  LONG SetFormat(const WAVEFORMATEXTENSIBLE* format) override;
  ULONG Process(float* const* input, float* const* output, ULONG frames) override;
  // Change bit 0: the filters were loaded.
  LONG UpdateParams() override;
  LONG UpdateAll() override { return UpdateParams(); }
  LONG Hook11(float* const* inputBlocks, float* const* outputBlocks) override {
    return ProcessBlock(inputBlocks, outputBlocks);
  }
  LONG Hook12(float* const* blocks) override { return ProcessBlock(blocks, blocks); }

  // One block; the input block is the work area. The block length, or 0 while the effect is unusable.
  virtual LONG ProcessBlock(float* const* input, float* const* output) = 0;

  LONG BlockLength() const { return blockLength_; }

 protected:
  explicit CFxBlockEffect(LONG blockLength) : blockLength_(blockLength) {}

  // The convolvers' format rule: two or six input channels, a two-channel output of the same sample size
  // and rate; anything else sets the format state. True when taken.
  bool TakeFormat(const WAVEFORMATEXTENSIBLE* format);

 private:
  bool StartBuffering();
  ULONG Channels(const WAVEFORMATEXTENSIBLE& format) const;

  float* inputBlocks_[kMaxChannels] = {};
  float* outputBlocks_[kMaxChannels] = {};
  LONG blockLength_;
  LONG outputAvailable_ = 0;
  LONG inputFill_ = 0;
  LONG bufferingStarted_ = 0;
};

// An effect that runs one embedded block effect: formats pass to it, and blocks pass through it after the
// effect's own UpdateParams.
class CFxBlockEffectStage : public CFxEffect {
 public:
  LONG SetFormat(const WAVEFORMATEXTENSIBLE* format) override;
  ULONG Process(float* const* input, float* const* output, ULONG frames) override;
  LONG UpdateAll() override { return UpdateParams() + Engine().UpdateAll(); }

 protected:
  virtual CFxBlockEffect& Engine() = 0;
};
