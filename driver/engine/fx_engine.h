// CFxEngine: the software effects engine of one wave filter. The filter creates it with CreateFxEngine,
// initialises it and drives it through IFxEngine; the effect settings find its per-effect interfaces by
// identifier. Setters only write the parameter block or an engine word and set change bits, which the
// render pass takes up at the start of its next period; none of them waits for the audio path.
//
// The engine's state is public: the graph, the render pass, the voices and the property handler read
// and write it.
#pragma once

#include "driver/engine/fx_effect_interfaces.h"
#include "driver/engine/fx_engine_event.h"
#include "driver/engine/fx_graph.h"
#include "driver/engine/fx_host.h"
#include "driver/engine/fx_interfaces.h"
#include "driver/engine/fx_params.h"
#include "driver/engine/fx_unknown.h"
#include "driver/engine/fx_voice.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

class CFxCoefficientReader;
class CFxStereoModule;

// Capability word of Initialize.
inline constexpr ULONG kFxCapabilityA = 0x1;     // stored only
inline constexpr ULONG kFxCapabilityB = 0x10;    // stored only
inline constexpr ULONG kFxNoGraph = 0x20;        // Start does not build the graph
inline constexpr ULONG kFxChannelCopy = 0x80;    // channel copy requested
inline constexpr ULONG kFxSteal2DSlots = 0x100;  // 2D voices may take the slot of a running voice

// The identification area that the 3D property handler's identification request returns.
inline constexpr size_t kFxIdentificationBytes = 32;

// The 3D property handler's private information record. A set whose word at byte 12 holds the handshake
// key opens it; before that a get answers 84 bytes of 0x42. The handshake only keeps casual callers
// from a record of constant data: it is no access control and guards nothing secret.
inline constexpr size_t kFxInfoRecordBytes = 84;
inline constexpr ULONG kFxInfoHandshakeKey = 0x3D1C5A97;
inline constexpr ULONG kFxInfoOpened = 0x6B2E0F41;

struct FxDeviceRecord {
  ULONG length;  // 80 once started
  ULONG voices2D;
  ULONG voices3D;
  ULONG capabilities;
  ULONG spareWord;
  ULONG reserved[15];
};
static_assert(sizeof(FxDeviceRecord) == 80);

// Speaker-mode codes the engine renders: 1..7, 19 and 20.
bool FxIsSpeakerModeCode(ULONG code);
// One of 8000, 44100, 48000, 88200, 96000, 176400, 192000.
bool FxIsOutputRate(ULONG rate);
// The mixing rate for an output rate: 48000 for 8000, 96000 and 192000; 44100 for 88200 and 176400;
// else the rate itself.
ULONG FxProcessingRateFor(ULONG outputRate);

class CFxListener3DSet;

class CFxEngine final : public CFxUnknown,
                        public CFxForwardingInterface<CFxEngine, IFxEngine>,
                        public CFxAuxControlPart,
                        public CFxGlobalReverbPart,
                        public CFxRenderStreamPart,
                        public CFxVirtualSpeakerPart,
                        public CFxEqualizerPart,
                        public CFxKaraokePart,
                        public CFxPl2xPart,
                        public CFxDolbyHeadphonePart,
                        public CFxDolbyVirtualSpeakerPart,
                        public CFxNeoPart,
                        public CFxBassManagementPart,
                        public CFxSmartVolumePart,
                        public CFxZuPart,
                        public CFxSfxPart,
                        public CFxHeadphoneVirtualizerPart,
                        public CFxSpeakerVirtualizerPart,
                        public CFxMiscPart,
                        public CFxSfxEffectPart {
 public:
  explicit CFxEngine(IFxUnknown* outer);
  ~CFxEngine() override;

  // Makes the parameter block and the event set and loads the coefficient file (running without one when
  // it cannot be read). E_OUTOFMEMORY when a block cannot be had.
  HRESULT Init(IFxHost* host);
  // Reads the coefficient file into the reader; S_OK with or without it.
  HRESULT LoadCoefficients();

  // The graph's request for the render sink: codes 1 and 129 go to the host's CreateRenderSink with a
  // copy of the format; a host short of resources gives FX_E_UNSUPPORTED, any other failure E_FAIL.
  // Other codes: E_NOTIMPL.
  HRESULT NotifyOwner(ULONG code, IFxUnknown* engineObject, IFxNode** sink, const WAVEFORMATEX* format);

  // Stores the output rate and the processing rate (the override, or the one the output rate implies).
  void SetRates(ULONG outputRate, ULONG processingRate);

  // The voice list (every voice joins it in its Init and leaves it when destroyed).
  void AddVoice(CFxVoice* voice);
  void RemoveVoice(CFxVoice* voice);

  // Voice routing and slots. CreateVoiceNode picks the mix for a voice's node and has it made; on
  // success `format` holds the node's format (its channels, 32-bit samples) and *created is 1. A voice
  // finds no mix or no free slot: FX_E_UNSUPPORTED. A multichannel voice (split requested) goes through
  // the multichannel splitter to a stereo and a multichannel node; their failure is E_OUTOFMEMORY.
  HRESULT CreateVoiceNode(IFxVoicePull* source, WAVEFORMATEXTENSIBLE* format, ULONG voiceIs3D, ULONG* created,
                          ULONG splitRequested, ULONG forceHighRate);
  // Lets the voice take its slot, freeing stopped voices of its table and, for a 3D voice, a playing one
  // by the slot policy. 0, FX_E_UNSUPPORTED, or E_FAIL for an unknown policy.
  HRESULT AllocateVoiceSlot(CFxVoice* voice, ULONG argument);
  // Adds (add 1) or subtracts `count` of the voice's slot use; the voice joins its table when its use
  // becomes non-zero and leaves it at zero.
  HRESULT ReleaseVoiceSlot(CFxVoice* voice, ULONG count, ULONG add);
  // Links a voice's send node into the environment mix at `rate` (FX_E_UNSUPPORTED without one).
  HRESULT ConnectToEnvironment(IFxPull* sendNode, ULONG rate);
  // The listener block's environment model, 0 without one.
  ULONG GetEnvironmentMode() const;
  // A 3D listener instance made for `id`; false for a duplicate, a full set or a failed allocation.
  bool Create3DParams(ULONG id);
  // Ends instance `id` (false when there is none); after the last one the global reverb comes back.
  bool Remove3DParams(ULONG id);
  // Non-zero while the global reverb is on: 2D voices then hand their volumes to their environment block.
  ULONG GetVoiceFlag() const { return globalReverbOn & 2; }

  // Keeps `module` in the slot of its kind with one reference; a module already there is cleared first.
  void SetStereoSource(ULONG kind, CFxStereoModule* module);
  // Detaches the slot's module from the render node and drops the engine's reference to it.
  void ClearStereoSource(ULONG kind);
  // Empties the slot and detaches its module without releasing it (the module is going).
  void ForgetStereoSource(ULONG kind);

  void SetInfoUnlock(const UCHAR record[kFxInfoRecordBytes]);
  void GetInfoRecord(UCHAR record[kFxInfoRecordBytes]) const;

  // IFxEngine, in table order.
  HRESULT Start(ULONG outputRate, ULONG speakerConfig, ULONG processingRate) override;
  HRESULT Stop() override;
  HRESULT Initialize(ULONG voices2D, ULONG voices3D, ULONG capabilityA, ULONG capabilityB, ULONG spareWord,
                     ULONG channelCopy, ULONG voiceStealing, ULONG maximumRate, ULONG rateClassRate,
                     ULONG mixNodeParameter) override;
  HRESULT CreateVoice(void** result, IFxPull* source, const WAVEFORMATEX* format, ULONG voiceFlags,
                      ULONG secondFlag, IFxUnknown* outer) override;
  HRESULT RunPeriod() override;
  HRESULT SetSpeakerConfig(ULONG speakerConfig) override;
  HRESULT SetSampleRate(ULONG speakerConfig, ULONG outputRate) override;
  HRESULT SetChannelLevels(LONG level0, LONG level1, LONG level2, LONG level3, LONG level4, LONG level5,
                           LONG level6, LONG level7) override;
  HRESULT SetChannelMap(const LONG* entries) override;
  HRESULT Reserved12() override;
  HRESULT SetBassManagement(ULONG enable, ULONG mode) override;
  HRESULT SetBassCornerFrequency(ULONG hertz) override;
  HRESULT Reserved15() override;
  HRESULT CreateStereoModule(void** result, IFxPull* source, const WAVEFORMATEX* format) override;
  HRESULT ReadOutputLevels(SHORT* levels, ULONG count) override;
  HRESULT SetOutputChannels(ULONG count) override;
  HRESULT CreateVoiceEffect(void** result) override;
  HRESULT SetChannelCopy(ULONG enable) override;
  HRESULT SetChannelCopyParams(const FxChannelCopyParam* record) override;
  HRESULT SetRenderNodeOption(ULONG value) override;
  HRESULT SetSampleType(ULONG sampleType) override;
  HRESULT EnableLevels(ULONG enable) override;
  HRESULT GetLevels(LONG* meters) override;
  HRESULT SetLfeMute(ULONG enable) override;
  HRESULT SetBassManagementBypass(ULONG enable) override;
  HRESULT CreateMultichannelVoice(void** result, IFxPull* source, const WAVEFORMATEX* format,
                                  IFxUnknown* outer) override;
  HRESULT SetChannelProcessors(ULONG enable) override;
  HRESULT GetVersionInfo(void* buffer) override;
  HRESULT SetOutputBoost(ULONG enable) override;
  HRESULT SetSurroundSelect(ULONG value) override;
  HRESULT SetSurroundFlags(ULONG flags) override;
  HRESULT SetVoiceRouting(ULONG value) override;
  HRESULT SetZuScale(FLOAT scale) override;
  HRESULT CreateStereoVoice(void** result, IFxPull* source, const WAVEFORMATEX* format,
                            IFxUnknown* outer) override;
  HRESULT CreateOutputStereoModule(void** result, IFxPull* source, const WAVEFORMATEX* format) override;
  HRESULT CreateModule(void** result) override;
  HRESULT SetOutputCeiling(LONG levelDb) override;

  // Effect module interface kept from CreateModule, released at destruction.
  IFxUnknown* moduleInterface = nullptr;
  CFxEngineEvent* events = nullptr;
  CFxGraph graph;
  CFxCoefficientReader* coefficients = nullptr;  // null while no coefficient file could be read
  CFxParams* params = nullptr;
  // The engine's bit of the channel-copy change mask, cleared when SetChannelCopy reads the record.
  ULONG channelCopyReaderBits = 1;

  // Voice bookkeeping: slot tables of (capacity + 1) entries, allocated by Start.
  ULONG capacity2D = 0;
  ULONG capacity3D = 0;
  ULONG voicesInUse = 0;
  ULONG voicesInUse2D = 0;
  ULONG voicesInUse3D = 0;
  CFxVoice** slots3D = nullptr;
  CFxVoice** slots2D = nullptr;
  CFxVoice* voiceList = nullptr;
  CFxVoice* voiceCursor = nullptr;
  ULONG voiceCount = 0;

  UCHAR identification[kFxIdentificationBytes] = {};
  ULONG infoUnlock = 0;
  // The identification set's integer (id 1): stored and read back.
  ULONG identificationValue = 0;
  FxDeviceRecord deviceRecord = {};

  // Speaker words; the low byte of the active configuration is the speaker-mode code.
  ULONG requestedConfig = 0;
  ULONG overrideConfig = 0;
  ULONG activeConfig = 0;
  // The voice manager's mode: 0 refuse, 1 steal by weight (set by Start), 2 refuse, 3 steal by priority.
  // Non-zero also defers a 3D voice's node to its Run.
  ULONG voiceSlotPolicy = 0;
  // How voice nodes turn 16.16 gains into floats: non-zero is unity (0xFFFF plays at 1.0, below it
  // gain / 65536), zero two thirds of unity (gain / 98304). The render wave stream maps 0 dB to 0xFFFF.
  ULONG voiceUnityScale = 1;
  // Raised (interlocked) while a voice starts or stops its node, so a period can see the change going on.
  volatile LONG voiceBusy = 0;
  ULONG processingRate = 0;
  ULONG voiceMixingRate = 0;
  ULONG outputRate = 0;

  // Global environment.
  ULONG globalReverbHold = 0;
  ULONG globalReverbOn = 0;  // 0 or 2
  FxI3dl2ListenerRecord globalEnvironment;
  ULONG pendingEnvironment = 0;
  ULONG last3DParamsId = 0;
  ULONG globalReverbOff = 0;

  // The stereo modules by kind (0 after the effects, 1 before them), one reference each.
  CFxStereoModule* stereoModules[2] = {};

  ULONG auxWords[3] = {};
  ULONG streamWord = 0;

  ULONG graphDeferred = 0;
  ULONG startedOnce = 0;  // set by Start, kept
  ULONG running = 0;      // set by Start, cleared by Stop
  ULONG maximumRate = 0;
  ULONG rateChanged = 0;

  // The 3D listeners, made on first use (FxListeners3D).
  CFxListener3DSet* listeners3D = nullptr;

  IFxHost* host = nullptr;  // not referenced: the wave filter outlives the engine
  LONG channelMap[kFxChannels] = {0, 1, 4, 5, 2, 3, 6, 7};
  ULONG outputChannels = kFxChannels;
  ULONG renderNodeOption = 1;

  // Copied into every voice and the environment reverb module, and into the modules and stages.
  ULONG floatMode = 0;
  ULONG reservedMode = 0;
  ULONG vectorFlag = 0;

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  bool PlayingVictim(CFxVoice* voice, CFxVoice** victim);
  HRESULT CreateSplitVoiceNodes(IFxVoicePull* source, const WAVEFORMATEX& format, ULONG channels);
  HRESULT MakeStereoModule(void** result, IFxPull* source, const WAVEFORMATEX& format, ULONG kind);

  HRESULT MakeVoice(void** result, IFxPull* source, const WAVEFORMATEX* format, ULONG voiceFlags,
                    ULONG secondFlag, IFxUnknown* outer, ULONG kind);
  void FreeVoiceTables();
};

// Creates an engine for `host` and answers its IFxEngine with one reference. E_OUTOFMEMORY when the
// engine's own block cannot be had; E_FAIL when its initialisation fails (the engine is then destroyed).
HRESULT CreateFxEngine(IFxEngine** result, IFxHost* host, IFxUnknown* outer);

// The built-in global environment without reverb.
extern const FxI3dl2ListenerRecord kFxEnvironmentWithoutReverb;
