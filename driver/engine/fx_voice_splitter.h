// The multichannel voice splitter: between a voice of more than two channels and two voice nodes, when the
// graph has a stereo mix and a multichannel mix. The stereo node reads the front pair, the multichannel node
// the remaining channels, with the levels the active surround processing needs and, while the Pl2x decoder
// runs, the remaining channels 5 ms late. To the voice it is its node: start, stop and the position query
// go on to both nodes.
#pragma once

#include "driver/engine/fx_params.h"
#include "driver/engine/fx_unknown.h"
#include "driver/engine/fx_voice_pull.h"
#include "platform/base/guid.h"
#include "platform/base/types.h"

// {53B9525F-4312-4206-898B-4D52AE0CD543}
inline constexpr IID IID_IFxVoiceSplitter = {
    0x53B9525F, 0x4312, 0x4206, {0x89, 0x8B, 0x4D, 0x52, 0xAE, 0x0C, 0xD5, 0x43}};

class CFxVoiceSplitter final : public CFxUnknown,
                               public CFxForwardingInterface<CFxVoiceSplitter, IFxVoice3DNode> {
 public:
  static constexpr ULONG kDelayMs = 5;

  // Block frames: 256 up to 48 kHz, else rate x 256 / 48000.
  static ULONG BlockFramesFor(ULONG rate);

  CFxVoiceSplitter(CFxParams* params, IFxUnknown* outer);
  ~CFxVoiceSplitter() override;

  // 16 or 32 bits per sample only; false (0) when refused or its sample area cannot be had. On success the
  // splitter is the source's node.
  ULONG Init(IFxVoicePull* source, ULONG rate, ULONG channels, ULONG bitsPerSample, ULONG speakerMode);

  // What the two voice nodes read: the front pair (stereo) and every channel (multichannel; the front pair
  // silent there).
  IFxVoicePull* FrontPull() { return &front_; }
  IFxVoicePull* RestPull() { return &rest_; }

  // The first empty of the two consumer slots takes the node with a reference; a third is refused.
  HRESULT Connect(IFxVoice3DNode* consumer);

  void PullFront(float* silent, float* left, float* right, ULONG frames);
  void PullRest(float* const* outputs, ULONG frames);

  // Node interface, as the voice drives it.
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Forward(ULONG a, ULONG b, ULONG c) override;
  HRESULT SetVolumes(const LONG gains[2]) override;
  HRESULT GetPosition(ULONG* position) override;
  HRESULT Pause() override;
  HRESULT Resume(IFxVoice3DNode* other) override;
  HRESULT SetChannelVolume(LONG index, ULONG gainQ16) override;

  ULONG HistoryFrames() const { return history_; }
  ULONG BlockFrames() const { return block_; }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  // One of the two outputs; its count is the splitter's.
  class Output final : public IFxVoicePull {
   public:
    Output(CFxVoiceSplitter& splitter, bool front) : splitter_(splitter), front_(front) {}
    HRESULT QueryInterface(REFIID iid, void** result) override;
    ULONG AddRef() override { return static_cast<CFxUnknown&>(splitter_).AddRef(); }
    ULONG Release() override { return static_cast<CFxUnknown&>(splitter_).Release(); }
    NTSTATUS Pull(void* out, ULONG count) override;
    NTSTATUS Connect(IFxVoice3DNode* node) override;
    NTSTATUS PullStereo(float* mono, float* left, float* right, ULONG count) override;

   private:
    CFxVoiceSplitter& splitter_;
    bool front_;
  };

  // Scales a channel's block: floats by `factor`, 16-bit values by q15 / 32768 rounded.
  void Scale(ULONG channel, ULONG frames, float factor, LONG q15);
  float* Block(ULONG channel) const { return area_ + channel * (history_ + block_) + history_; }
  float* Delayed(ULONG channel) const { return area_ + channel * (history_ + block_); }

  CFxParams* params_;
  IFxVoicePull* source_ = nullptr;  // not referenced: the voice owns the splitter
  ULONG channels_ = 0;
  ULONG bytesPerSample_ = 0;
  ULONG history_ = 0;
  ULONG block_ = 0;
  float* area_ = nullptr;
  IFxVoice3DNode* consumers_[2] = {};
  ULONG speakerMode_ = 0;
  Output front_;
  Output rest_;
};
