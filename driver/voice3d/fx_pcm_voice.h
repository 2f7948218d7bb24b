// The mixer voice: the engine side of one rendered stream. It reads the stream through its converter,
// takes a voice node on the mix the engine routes it to (and a slot with it), and turns its creator's
// run, stop, rate, volume and position calls into the node's and the converter's.
#pragma once

#include "driver/engine/fx_listener3d.h"
#include "driver/engine/fx_property_handler.h"
#include "driver/engine/fx_voice.h"
#include "driver/voice3d/fx_pcm_converter.h"
#include "driver/voice3d/fx_voice_env_params.h"
#include "driver/voice3d/fx_voice_interfaces.h"
#include "platform/base/types.h"
#include "platform/base/wave_format.h"

// Play status as the creator sees it.
inline constexpr ULONG kFxVoicePlaying = 0;
inline constexpr ULONG kFxVoiceHalted = 1;
inline constexpr ULONG kFxVoiceSuspended = 2;
inline constexpr ULONG kFxVoiceRefused = 3;

class CFxPcmVoice final : public CFxVoice,
                          public CFxForwardingInterface<CFxPcmVoice, IFxMixerVoice>,
                          public CFxForwardingInterface<CFxPcmVoice, IFxVoiceFormat>,
                          public CFxForwardingInterface<CFxPcmVoice, IFxPropertyHandler> {
 public:
  CFxPcmVoice(CFxEngine* engine, IFxUnknown* outer);
  ~CFxPcmVoice() override;

  // `source` answers IFxStreamSource. More than 8 channels, or a width other than 8, 16, 24 and 32 bits:
  // FX_E_UNSUPPORTED.
  HRESULT Init(void** result, IFxPull* source, const WAVEFORMATEX* format, ULONG flags3D, ULONG deferred,
               ULONGLONG value64, ULONG value32, ULONG kind) override;
  void ReleaseSource() override;

  // Voice operations.
  HRESULT Run() override;
  HRESULT Stop() override;
  HRESULT ForwardToNode(ULONG a, ULONG b, ULONG c) override;
  HRESULT SetFrequency(ULONG rate) override;
  HRESULT SetVolumes(const LONG volumes[2]) override;
  HRESULT GetPosition(ULONG* position) override;
  ULONG IsConnected() override;
  HRESULT SetChannelVolume(LONG index, ULONG volume) override;
  HRESULT UpdateRouting(ULONG force) override;

  // Format interface.
  HRESULT SetFormat(const WAVEFORMATEX* format) override;

  // Property interface: the 3D listener, 3D buffer and speaker sets.
  HRESULT GetProperty(const KSNODEPROPERTY* request, void* out, ULONG outSize, ULONG* returned) override {
    return handler_.GetProperty(request, out, outSize, returned);
  }
  HRESULT SetProperty(const KSNODEPROPERTY* request, const void* value, ULONG size) override {
    return handler_.SetProperty(request, value, size);
  }
  HRESULT GetSupport(REFGUID set, ULONG id, ULONG* flags) override { return handler_.GetSupport(set, id, flags); }

  // What the engine's slot tables ask of the voice.
  void ReleaseOutput() override;
  void Suspend() override;
  ULONG GetPriority() override;

  // Chooses the mixing rate and takes the node (deferred voices wait for their Run).
  HRESULT ChooseMixRate(ULONG force);
  // Turns rate, volume and 3D changes into the step base and the node's pan (3D voices only).
  void PlanConverter();

  IFxMixerVoice* Operations() { return this; }
  IFxVoicePull* PullInterface() { return &pull_; }
  IFxVoice3DNode* Node() const { return node_; }
  ULONG PlayStatus() const { return playStatus_; }
  ULONG SourceRate() const { return sourceRate_; }
  ULONG MixingRate() const { return mixingRate_; }
  const WAVEFORMATEXTENSIBLE& OutputFormat() const { return outputFormat_; }
  ULONG Volume(ULONG channel) const { return volumes_[channel]; }
  const CFxPcmConverter& Converter() const { return converter_; }
  bool SendsToEnvironment() const { return envSend_ != 0; }
  IFxVoiceSend* SendNode() const { return send_; }
  // The per-voice environment block, made when the listener's model first needs one.
  CFxVoiceEnvParamsEax2* EnvironmentBlock() const { return env_; }

  // Make sure of the environment block and reset it for EAX 1.0, I3DL2 or EAX 2.0; a block already at a
  // higher model stays as it is. E_NOTIMPL without a listener block, E_OUTOFMEMORY.
  HRESULT UseBasicSource();
  HRESULT UseI3dl2Source();
  HRESULT UseEax2Source();

  IFxPropertyHandler* PropertyInterface() { return this; }
  // The voice's 3D state, written by the property handler and brought up to date by its recompute.
  CFxVoice3DState& State3D() { return state3D_; }
  // Recomputes the 3D state against its listener and re-plans the node when something changed.
  void Replan3D();

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  // The interface the node reads; its count is its own and never ends the voice.
  class PullPart final : public IFxVoicePull {
   public:
    explicit PullPart(CFxPcmVoice& voice) : voice_(voice) {}
    HRESULT QueryInterface(REFIID iid, void** result) override;
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override { return --count_; }
    NTSTATUS Pull(void* out, ULONG count) override;
    NTSTATUS Connect(IFxVoice3DNode* node) override;
    NTSTATUS PullStereo(float* mono, float* left, float* right, ULONG count) override;

   private:
    CFxPcmVoice& voice_;
    ULONG count_ = 0;
  };
  // Hands the stream source to the converter.
  class Reader final : public IFxPcmSource {
   public:
    void Read(void* buffer, ULONG frames) override {
      if (stream) stream->Read(buffer, frames);
    }
    IFxStreamSource* stream = nullptr;
  };

  void StoreFormat(const WAVEFORMATEX& format, size_t headBytes);
  bool FormatAllowed(const WAVEFORMATEX& format) const;
  void ConnectNode(IFxVoice3DNode* node);
  // Whether the voice sends to the environment now, by the listener's model and the voice's kind.
  ULONG ChooseSend() const;
  // The mono mixdown block for voices of more than two channels; false when it cannot be had.
  bool AllocScratch();
  // Makes, sets up and links the send node; without a maker or on failure the voice plays dry.
  HRESULT SetUpSend();
  // Hands the pulled block to the send node, which gives back the direct copy.
  void RenderSend(float* const* lines, float* mono, ULONG count);
  // The block of the listener's current model (S_OK without a model that has one).
  HRESULT UseSourceOfModel(ULONG model);
  // Resets the block for `model` (1, 2 or 8) unless it is already at that model or a higher one.
  HRESULT UseSourceAtLeast(ULONG model);
  // The block on the engine's current listener block, made when missing; null when it cannot be had.
  CFxVoiceEnvParamsEax2* MakeEnvironmentBlock(HRESULT* hr);
  // Hands the changed distance, direction and cone position to the block; true when its levels moved.
  bool FeedEnvironmentBlock();
  // The environment block's two volumes, under the listener set's lock; nothing without a block.
  void SendVolumesToEnvironment(ULONG left, ULONG right);
  // Sends one source channel's volume to the node lines it plays on.
  HRESULT ForwardChannelVolume(ULONG channel);
  ULONG SourceChannels() const { return sourceFormat_.Format.nChannels; }

  // The change callback of the 3D state runs the voice's re-plan.
  class VoiceState3D final : public CFxVoice3DState {
   public:
    explicit VoiceState3D(CFxPcmVoice& voice) : voice_(voice) {}
    void Changed() override { voice_.Replan3D(); }
    CFxVoice* Voice() override { return &voice_; }
    IFxEaxVoiceBlock* EnvironmentBlock() override { return voice_.EnvironmentBlock(); }

   private:
    CFxPcmVoice& voice_;
  };

  PullPart pull_;
  VoiceState3D state3D_;
  CFxPropertyHandler handler_;
  Reader reader_;
  IFxStreamSource* stream_ = nullptr;  // not referenced: the source owns the voice
  ULONG deferred_ = 0;
  ULONG kind_ = 0;
  WAVEFORMATEXTENSIBLE sourceFormat_ = {};
  WAVEFORMATEXTENSIBLE outputFormat_ = {};
  ULONG sourceRate_ = 0;
  ULONG mixingRate_ = 0;
  ULONG playStatus_ = kFxVoiceHalted;
  ULONG volumes_[kFxMaxVoiceChannels] = {};
  ULONG volumesChanged_ = 0;
  ULONG speakerMode_ = 0;
  IFxVoice3DNode* node_ = nullptr;
  IFxVoicePan* pan_ = nullptr;
  IFxVoice3DNode* channelVolume_ = nullptr;
  ULONG envSend_ = 0;
  IFxVoiceSend* send_ = nullptr;
  CFxVoiceEnvParamsEax2* env_ = nullptr;
  float* scratch_ = nullptr;
  CFxPcmConverter converter_;
};

// Registers the PCM voice and its node with the engine's makers (null makers unregister).
void FxRegisterVoiceRenderer();
void FxRemoveVoiceRenderer();
