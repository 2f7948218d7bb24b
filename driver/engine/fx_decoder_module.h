// CFxMatrixDecoderModule: the graph node that turns a voice mix into the speaker layout before the main
// mix. Instance 0 takes the stereo matrix mix and runs the Pl2x decoder, the Neo decoder, the channel
// copy (upmix) or passes the pair through; instance 1, built only for a mix of more than six channels,
// takes the multichannel matrix mix and runs the Pl2x decoder on its rear pair in the 7.1 layout (mode 7),
// spreads the rear pair into the side pair (channel copy, 7.1 only) or applies the level compensation. The
// copy feeds only the lines of the speaker mode's channels.
//
// Eight lines of one block in internal channel order (front pair, back pair, centre, LFE, side pair);
// the main mix pulls them every period. For instance 1 in mode 7 each line has a delay area of 5 ms in
// front of its block, so the lines the decoder does not touch reach the main mix in step with the
// decoder's own look-ahead.
//
// The decoders belong to the effect algorithms; the module makes them with the makers registered below
// and drives them only through these contracts. Without a maker the mode falls through to the next case.
// Decoders work on blocks of at most 128 frames; at processing rates above 48000 Hz the module block is
// longer and they run on 128-frame pieces of it. Layout and decoder choice follow the output channels of
// the speaker mode (2, 4, 6 or 8), not the mix channel count.
#pragma once

#include "driver/engine/fx_interfaces.h"
#include "driver/engine/fx_node.h"
#include "driver/engine/fx_unknown.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

class CFxEngine;
class CFxParams;

class IFxPl2xDecoder {
 public:
  virtual ~IFxPl2xDecoder() = default;  // releases the decoder's buffers
  // Layout 6: the rear pair of 7.1 (instance 1); 7: 5.1; 9: 7.1. A failure code frees the decoder.
  virtual HRESULT Init(ULONG layout, ULONG instance, ULONG rate) = 0;
  virtual void SetEnable(ULONG enable) = 0;
  virtual void SetMode(ULONG mode) = 0;
  virtual void SetControls(ULONG dimension, ULONG centreWidth, ULONG panorama) = 0;
  virtual void SetOptions(const ULONG* options) = 0;  // four words
  // Instance 0: decodes lines 0 and 1 into lines 0 to 5 (and 6, 7 when lineCount is 8), in place.
  virtual void Decode(float* const* lines, ULONG lineCount, ULONG frames) = 0;
  // Instance 1: decodes a rear pair; its left and right outputs replace outputs[0] and [1], its surround
  // outputs are added to outputs[2] and [3].
  virtual void DecodeRear(const float* left, const float* right, float* const* outputs, ULONG frames) = 0;
};

class IFxNeoDecoder {
 public:
  virtual ~IFxNeoDecoder() = default;
  // 5 or 7 outputs; a failure code frees the decoder.
  virtual HRESULT Init(ULONG outputs, ULONG rate) = 0;
  virtual void SetCentreLevel(FLOAT level) = 0;
  virtual void SetMode(ULONG mode) = 0;
  virtual void SetDimension(ULONG dimension) = 0;
  // In place on lines 0 to 5 (and 6, 7 when lineCount is 8).
  virtual void Decode(float* const* lines, ULONG lineCount, ULONG frames) = 0;
};

struct FxMatrixDecoderMakers {
  IFxPl2xDecoder* (*makePl2x)(CFxEngine* engine);
  IFxNeoDecoder* (*makeNeo)(CFxEngine* engine);
};
// The effect algorithms register their makers once; null unregisters them.
void SetFxMatrixDecoderMakers(const FxMatrixDecoderMakers* makers);

class CFxMatrixDecoderModule final : public CFxUnknown,
                                     public CFxForwardingInterface<CFxMatrixDecoderModule, IFxPull>,
                                     public CFxForwardingInterface<CFxMatrixDecoderModule, IFxNode> {
 public:
  static constexpr int kLines = 8;

  CFxMatrixDecoderModule() : CFxUnknown(nullptr) {}
  ~CFxMatrixDecoderModule() override;

  // Becomes the sink of `sourceMixNode` (keeping its pull interface without a reference), makes the lines
  // and marks every decoder record changed so the first period applies them. `channelCount` is the mix
  // channel count (the engine's output channel count). The query's failure code or E_OUTOFMEMORY.
  HRESULT Setup(CFxEngine* engine, IFxUnknown* sourceMixNode, ULONG speakerMode, ULONG rate,
                ULONG channelCount, ULONG instance);

  // Node interface: start and stop pass on to the sink; a period (Process) runs the module.
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Process() override;
  ULONG QueryRoom(ULONG) override { return 0; }

  // Pull interface. The main mix pulls six or eight lines; a main mix of two or four channels pulls the
  // front pair or the front and back pairs, which follow the same copy-or-add rule.
  NTSTATUS Connect(IFxNode* sink) override;
  NTSTATUS PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG firstPass) override;
  NTSTATUS PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft, float* backRight,
                    ULONG* backFlag, ULONG frames, ULONG firstPass) override;
  NTSTATUS PullSix(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                   ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag, ULONG frames,
                   ULONG firstPass) override;
  NTSTATUS PullEight(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                     ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag, float* sideLeft,
                     float* sideRight, ULONG* sideFlag, ULONG frames, ULONG firstPass) override;

  ULONG BlockFrames() const { return block_; }
  ULONG DelayFrames() const { return delay_; }
  float FrontGain() const { return frontGain_; }
  float CentreGain() const { return centreGain_; }
  float RearGain() const { return rearGain_; }
  float* Line(int index) const { return lines_[index]; }
  float* DelayedLine(int index) const { return delayed_[index]; }
  IFxPl2xDecoder* Pl2xDecoder() const { return pl2x_; }
  IFxNeoDecoder* NeoDecoder() const { return neo_; }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  void TakeChannelCopy();
  void ApplyPl2xParams();
  void ApplyNeoParams();
  void PullSource();
  void RunInstance0();
  void RunInstance1();
  bool CopyRuns() const;
  void RunChannelCopy();
  // Zeroes lines first to end - 1, each with its denormal guard.
  void SilenceLines(ULONG first, ULONG end);
  bool ReadsDelayedLines() const;
  void GuardLines();
  void ScaleLines(int first, int last, float gain);
  // Copies or adds the pair of handed-out lines that starts at `firstLine` into the caller's pair.
  void HandPair(int firstLine, float* left, float* right, ULONG frames, bool add);
  ULONG HandedFrames(ULONG frames) const;
  // Lines a decoder fills: 8 with an eight-channel engine, else 6.
  ULONG DecodedLines() const { return channelCount_ == 8 ? 8 : 6; }

  IFxPull* upstream_ = nullptr;  // not referenced: the engine holds the mix, the mix holds the module
  IFxNode* sink_ = nullptr;
  CFxEngine* engine_ = nullptr;
  CFxParams* params_ = nullptr;
  IFxPl2xDecoder* pl2x_ = nullptr;
  Pl2xParam pl2xParams_ = {};
  IFxNeoDecoder* neo_ = nullptr;
  NeoParam neoParams_ = {};
  FxChannelCopyParam copy_ = {};
  ULONG frontFlag_ = 0;
  ULONG centreFlag_ = 0;
  ULONG rearFlag_ = 0;
  ULONG sideFlag_ = 0;
  ULONG speakerMode_ = 0;
  ULONG channelCount_ = 0;
  ULONG instance_ = 0;
  ULONG block_ = 0;
  ULONG delay_ = 0;
  ULONG rate_ = 0;
  float* memory_ = nullptr;
  float* lines_[kLines] = {};
  float* delayed_[kLines] = {};
  bool silentPull_ = false;  // the last pull from the source brought no data
  ULONG quietMoves_ = 0;     // delay moves in a row that each followed such a pull
  float frontGain_ = 0.0f;
  float centreGain_ = 0.0f;
  float rearGain_ = 0.0f;
  ULONG changeBit_ = 0;
};
