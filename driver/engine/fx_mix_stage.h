// CFxMixStage: one stereo pair of one source rate of a mix node. The producers connected to the node at
// that rate mix into the stage's two lines; the node then converts the stages of the other rates into its
// own rate (halving and doubling with the half-band kernel, 44.1 <-> 48 kHz with the polyphase tables)
// and hands its own-rate stages to the next node. On speaker layouts a negative, low-passed cross-feed
// runs on the front and back pairs.
//
// A node keeps, per rate, the first pair's stage (front) with pointers to the stages of its further pairs:
// pair 2 back, pair 3 centre and LFE, pair 4 side. Each stage keeps its own data flag for the period; the
// first stage drives the period of all pairs of its rate (Mix).
//
// Every line has 72 samples of history right before it, so the converters read x[-72..-1] from the end
// of the previous period. The 44.1 and 48 kHz stages also stage converted samples for the other group
// (256 per line) and count them as pending.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "driver/engine/fx_node_link.h"
#include "driver/engine/fx_rate_tables.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

class CFxEngine;

// Flags of a mix node's period (CFxMixNode::RunPeriod), as CFxMixStage::Mix reads them.
inline constexpr ULONG kFxMixClear = 1;    // clear the data flags (and reset on the first period)
inline constexpr ULONG kFxMixAll = 2;      // mix every link, then the cross-feed
inline constexpr ULONG kFxMixOpening = 4;  // the main mix's opening pass; ends the node's period
inline constexpr ULONG kFxMixClosing = 8;  // the closing pass; the node then hands its period on

// Where a 44.1/48 kHz converter stands between periods: the converted frames it still stages, the next
// input frame and the phase between input frames.
struct FxStepPosition {
  LONG pending = 0;
  LONG inputPosition = 0;
  LONG phase = 0;
};

class CFxMixStage {
 public:
  FX_ALLOCATED_CLASS

  static constexpr ULONG kHistory = 72;
  static constexpr ULONG kStagingFrames = 256;
  static constexpr ULONG kFadeFrames = 128;

  enum class Direction { kDouble, kHalve };

  CFxMixStage() = default;
  ~CFxMixStage();
  CFxMixStage(const CFxMixStage&) = delete;
  CFxMixStage& operator=(const CFxMixStage&) = delete;

  // The first pair's stage gets its pair stages (null where the node has no such pair); the others get
  // none. E_OUTOFMEMORY when the buffer cannot be had.
  HRESULT Init(ULONG rate, CFxMixStage* pair2, CFxMixStage* pair3, CFxMixStage* pair4, CFxEngine* engine,
               ULONG role);
  // The cross-feed writes into the stage's own lines.
  void SetOutputLines();
  // Clears the cross-feed, loads its coefficients for the rate and fills the fade tables.
  void Reset();
  // One period of the cross-feed over the stage's frames.
  void CrossFeed();
  const float* GetFadeIn() const { return fadeIn_; }
  const float* GetFadeOut() const { return fadeOut_; }
  LONG GetPending() const { return step_.pending; }

  // Code 1 switches the cross-feed off, 2 to 7, 19 and 20 on, others leave it; the parameter block's pan
  // switch keeps it off whatever the code.
  void SetSpeakerMode(ULONG speakerModeCode);

  // One period of the first pair's stage and its pair stages (see the flags above). More frames than
  // the stage holds (Capacity) are refused: the period then hands nothing on. Inline for the many rates
  // of a node that have no producer: with nothing linked, no cross-feed tail to ring out and no data kept
  // (or a clearing period), the passes would only leave the stages empty.
  void Mix(ULONG flags, ULONG frames) {
    if (frames <= capacity_ && !links_.head && !hadData_ && initialised_ &&
        ((flags & kFxMixClear) || !CarriesData())) {
      frames_ = frames;
      hasData_ = active_ = 0;
      for (CFxMixStage* pair : pairs_) {
        if (pair) pair->frames_ = frames, pair->hasData_ = pair->active_ = 0;
      }
      return;
    }
    MixPasses(flags, frames);
  }

  // Hand the stage's lines to the next node. A stage that stopped carrying data is cleared, one that
  // starts again gets zeroed histories. An inactive stage adds nothing, or gives zeros.
  ULONG AddToPair(float* left, float* right, ULONG* flag);
  void CopyPairAt(BOOL first, float* left, float* right, ULONG frames);
  void ReadPair(float* left, float* right);

  // Converters; each answers whether the target carries data now. Convert2x runs on the target; a source
  // that neither carries data nor changed its activity leaves everything as it is.
  BOOL Convert2x(CFxMixStage* source, Direction direction) {
    if (!source->hasData_ && !source->active_ && !source->wasActive_) return hasData_;
    return ConvertHalfBand(source, direction);
  }
  // These run on the source stage (44.1 or 48 kHz) and deliver `frames` frames to the target.
  BOOL Convert44To48(CFxMixStage* target, ULONG frames);
  BOOL Convert48To44(CFxMixStage* target, ULONG frames);
  BOOL FlushStaged(CFxMixStage* target, ULONG frames);
  // A period of Convert44To48 (up) or Convert48To44 over a source row that carries no data and keeps
  // none, on the converter's positions alone: nothing else of such a row changes. The positions of every
  // pair of a row move alike (the same frames through the same arithmetic, all from zero), so a node that
  // leaves such a row alone keeps one copy and hands it back when the row runs again.
  static void PassSilentStep(FxStepPosition& at, bool up, LONG sourceFrames, ULONG frames,
                             ULONG targetCapacity);
  const FxStepPosition& StepPosition() const { return step_; }
  void SetRowStepPosition(const FxStepPosition& at);

  // The node's summary of its idle rate classes: the stage clears `bit` in `word` whenever it may carry
  // data again (a pass over its links, converted data coming in, a new link).
  void WatchIdle(ULONG* word, ULONG bit) {
    links_.idleWord = word;
    links_.idleBit = bit;
  }
  // The first pair's stage and its pair stages have no link but to idle producers, hold no data, keep
  // none for the cross-feed and have nothing left to clear: a period would change nothing of them but the
  // frames they hold.
  bool RowIsIdle() const {
    if (!initialised_ || !IsIdle()) return false;
    for (const CFxMixStage* pair : pairs_) {
      if (pair && !pair->IsIdle()) return false;
    }
    return true;
  }

  // No link, or every link's producer idle: pulling them would change nothing.
  bool LinksQuiet() const {
    for (const CFxNodeLink* link = links_.head; link; link = link->Next()) {
      if (!link->ProducerIdle()) return false;
    }
    return true;
  }

  FxNodeLinkList* Links() { return &links_; }
  float* Left() const { return left_; }
  float* Right() const { return right_; }
  ULONG Rate() const { return rate_; }
  ULONG Capacity() const { return capacity_; }
  ULONG Frames() const { return frames_; }
  ULONG HasData() const { return hasData_; }
  ULONG IsActive() const { return active_; }
  ULONG CrossFeedAllowed() const { return speakerGate_; }

 private:
  static constexpr int kPolyphaseRun = kFxUpRunFrames;
  template <int TapCount>
  void StagePolyphase(const float* const* taps, const LONG* positions, int count, LONG at);
  void StageUpRun(const float (*taps)[kFxUpRunFrames], const LONG* positions, LONG at);
  void MixPasses(ULONG flags, ULONG frames);
  static void SkipSilence44To48(FxStepPosition& at, LONG sourceFrames);
  static void SkipSilence48To44(FxStepPosition& at, LONG sourceFrames);
  static ULONG FlushedFrames(ULONG frames, ULONG targetCapacity);
  BOOL ConvertHalfBand(CFxMixStage* source, Direction direction);
  void MixLink(CFxNodeLink* link, ULONG firstPass);
  template <class Select>
  void MixLinks(ULONG firstPass, Select select);
  void ConvertToFloat();
  void ApplyFocusBoost();
  void UpdateActivity();
  bool IsIdle() const { return !hasData_ && !active_ && !wasActive_ && !hadData_ && LinksQuiet(); }
  void Wake() {
    if (links_.idleWord) *links_.idleWord &= ~links_.idleBit;
  }
  // Whether the stage or one of its pair stages holds data this period.
  bool CarriesData() const {
    if (hasData_) return true;
    for (const CFxMixStage* pair : pairs_) {
      if (pair && pair->hasData_) return true;
    }
    return false;
  }
  void MarkData();
  void ZeroLines();
  void SaveHistory(ULONG samples);
  bool FocusSwitch() const;
  float FocusBoost() const;

  // What every period reads comes first, so that a stage without producers costs one or two cache lines;
  // the converters' positions follow, which a 44.1/48 kHz converter moves on every period it runs.
  FxNodeLinkList links_;
  CFxMixStage* pairs_[3] = {};  // pair 2, 3, 4 (first stage only)
  ULONG capacity_ = 0;
  ULONG frames_ = 0;
  ULONG hasData_ = 0;
  ULONG active_ = 0;
  ULONG wasActive_ = 0;
  ULONG hadData_ = 0;
  ULONG initialised_ = 0;
  FxStepPosition step_;
  ULONG role_ = 0;
  float* left_ = nullptr;
  float* right_ = nullptr;
  CFxEngine* engine_ = nullptr;
  ULONG rate_ = 0;
  ULONG crossFeedLength_ = 10;
  ULONG speakerGate_ = 0;

  float* buffer_ = nullptr;
  size_t bufferFloats_ = 0;
  float* stagingLeft_ = nullptr;
  float* stagingRight_ = nullptr;

  // Cross-feed state.
  float stateC_ = 0.0f;
  float stateD_ = 0.0f;
  float delayLeft_[20] = {};
  float delayRight_[20] = {};
  ULONG writeIndex_ = 0;
  float coefficientA_ = 0.0f;
  float coefficientB_ = 0.0f;
  float* crossFeedLeft_ = nullptr;
  float* crossFeedRight_ = nullptr;

  float fadeIn_[kFadeFrames] = {};
  float fadeOut_[kFadeFrames] = {};
};
