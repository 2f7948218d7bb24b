/*
 * Mixes sources of six sample rates, one row of stereo-pair stages for each rate class, and
 * converts the rows step by step into the node's own rate. Setup builds the stages and a table of
 * classes that may be skipped while idle; it has to succeed before producers are connected or
 * periods run. In each period MixRates looks up the skips, mixes the remaining classes, converts
 * them and may run two enhancers in place on the own-rate lines. The consumer is then processed on
 * a closing pass, and the pull methods hand out the own-rate pairs.
 */
#include "driver/engine/fx_mix_node.h"

#include <algorithm>
#include <cstring>

#include "driver/engine/fx_engine.h"

namespace {

// The index is the rate class, used by the stage rows and by the bits of every class mask.
constexpr ULONG kClassRates[CFxMixNode::kRateClasses] = {11025, 22050, 44100, 48000, 96000, 192000};
constexpr int kClass44k = 2;
constexpr int kClass48k = 3;
constexpr int kClass96k = 4;
constexpr int kClass192k = 5;
constexpr int kServedBy3DMixes = 3;  // 11025 to 44100 Hz

// The periods a processor stays dry after it is switched on; the next one cross-fades.
constexpr LONG kDryPeriods = 4;
constexpr float kDenormalGuard = 1e-12f;

FxMixProcessorMaker g_voiceClarityMaker = nullptr;
FxMixProcessorMaker g_brillianceMaker = nullptr;

bool IsNodeRate(ULONG rate) { return rate == 44100 || rate == 48000 || rate == 96000 || rate == 192000; }

// Pair slots of the internal channel order: front, back, centre and LFE, side.
constexpr int kFront = 0;
constexpr int kBack = 1;
constexpr int kCentre = 2;
constexpr int kSide = 3;

void ZeroPair(float* left, float* right, ULONG frames) {
  std::memset(left, 0, frames * sizeof(float));
  std::memset(right, 0, frames * sizeof(float));
}

}  // namespace

int FxRateClassOf(ULONG rate) {
  for (int i = 0; i < CFxMixNode::kRateClasses; ++i) {
    if (kClassRates[i] == rate) return i;
  }
  return -1;
}

void SetFxMixProcessorMakers(FxMixProcessorMaker voiceClarity, FxMixProcessorMaker brilliance) {
  // The makers are shared by all nodes and are called when a node first needs a processor;
  // processors already made stay in use.
  g_voiceClarityMaker = voiceClarity;
  g_brillianceMaker = brilliance;
}

CFxMixNode::~CFxMixNode() {
  if (consumer_) consumer_->Release();
  for (auto& row : stages_) {
    for (CFxMixStage* stage : row) delete stage;
  }
  for (Enhancer* enhancer : {&clarity_, &brilliance_}) {
    if (enhancer->processor) enhancer->processor->Destroy();
  }
  FxFree(dry_);
}

HRESULT CFxMixNode::Setup(CFxEngine* engine, ULONG rate, ULONG channels, ULONG role) {
  if (!IsNodeRate(rate) || channels < 2 || channels > ULONG(kMaxChannels)) return E_INVALIDARG;
  engine_ = engine;
  params_ = engine->params;
  rate_ = rate;
  outputRate_ = engine->outputRate;
  role_ = role;
  channels_ = channels;
  pairCount_ = channels / 2;
  ownClass_ = FxRateClassOf(rate);
  // The lower bound keeps the own class in range: a 96 kHz node is class 4, so a rateClass of 4 is
  // raised to 5 classes, and a 48 kHz environment mix goes from 3 to 4.
  classCount_ =
      role == kFxRole44k || role == kFxRoleEnvironment ? kServedBy3DMixes : ULONG(params_->rateClass);
  // A processing rate above the rates the engine serves still needs its own stages.
  classCount_ = std::clamp(classCount_, ULONG(ownClass_ + 1), ULONG(kRateClasses));

  for (ULONG i = 0; i < classCount_; ++i) {
    CFxMixStage** row = stages_[i];
    // The front stage is made last because its Init takes the stages of the other pairs. After a
    // failure the stages built so far stay in stages_, where the destructor deletes them.
    for (ULONG pair = 1; pair < pairCount_; ++pair) {
      row[pair] = new CFxMixStage;
      if (!row[pair]) return E_OUTOFMEMORY;
      HRESULT hr = row[pair]->Init(kClassRates[i], nullptr, nullptr, nullptr, engine, role);
      if (FAILED(hr)) return hr;
    }
    row[kFront] = new CFxMixStage;
    if (!row[kFront]) return E_OUTOFMEMORY;
    HRESULT hr = row[kFront]->Init(kClassRates[i], row[kBack], row[kCentre], row[kSide], engine, role);
    if (FAILED(hr)) return hr;
  }

  PlanIdleSkips();

  // Keeps the buffers of the own-rate stages in channel order, for the enhancers to work on in
  // place.
  for (ULONG pair = 0; pair < pairCount_; ++pair) {
    ownLines_[2 * pair] = OwnStage(int(pair))->Left();
    ownLines_[2 * pair + 1] = OwnStage(int(pair))->Right();
  }
  latencyMs_ = ULONG(params_->mixNodeParameter);
  CFxUnknown::AddRef();  // the engine's reference
  return S_OK;
}

CFxMixStage* CFxMixNode::Stage(int rateClass, int pair) const {
  // Class -1 gives null, so a rate unknown to FxRateClassOf ends as E_INVALIDARG in the connect
  // methods.
  if (rateClass < 0 || rateClass >= kRateClasses || pair < 0 || pair >= kPairs) return nullptr;
  return stages_[rateClass][pair];
}

HRESULT CFxMixNode::ConnectProducer(IFxPull* producer, ULONG rate, ULONG classFlag1, ULONG classFlag2) {
  CFxMixStage* stage = Stage(FxRateClassOf(rate), kFront);
  if (!stage) return E_INVALIDARG;
  return CFxNodeLink::Create(stage->Links(), producer, classFlag1, classFlag2);
}

HRESULT CFxMixNode::ConnectMixProducer(CFxMixNode* producer, ULONG rate, ULONG classFlag1, ULONG classFlag2) {
  const int rateClass = FxRateClassOf(rate);
  CFxMixStage* stage = Stage(rateClass, kFront);
  if (!stage || !producer) return E_INVALIDARG;
  // Marks the class for RecheckLinkedIdleClasses. The link below receives the address of the
  // producer's idle mask and the bit of the class it outputs, so the producer must outlive the
  // link's use of them.
  mixLinkedClasses_ |= 1u << rateClass;
  return CFxNodeLink::Create(stage->Links(), producer, classFlag1, classFlag2, &producer->idleClasses_,
                             1u << producer->ownClass_);
}

void CFxMixNode::SetSpeakerMode(ULONG speakerModeCode) {
  for (ULONG i = 0; i < classCount_; ++i) stages_[i][kFront]->SetSpeakerMode(speakerModeCode);
}

HRESULT CFxMixNode::StartChain() { return consumer_ ? consumer_->Start() : E_OUTOFMEMORY; }

HRESULT CFxMixNode::StopChain() { return consumer_ ? consumer_->Stop() : E_OUTOFMEMORY; }

HRESULT CFxMixNode::QueryConsumerStatus(FxNodeStatus* status) {
  return consumer_ ? consumer_->QueryStatus(status) : E_NOTIMPL;
}

ULONG CFxMixNode::Service(ULONG frames) {
  if (!consumer_) return 0;
  FxNodeStatus status = {};
  consumer_->QueryStatus(&status);
  ULONG room = consumer_->QueryRoom(frames);
  // Room is offered only while the consumer has less than the latency queued: 30 ms at 48000 Hz is
  // 1440 frames. The 64-bit product cannot overflow.
  ULONGLONG target = ULONGLONG(latencyMs_) * outputRate_ / 1000;
  return status.queuedFrames < target ? room : 0;
}

// The 44.1 kHz group takes half a block while its converter holds more than it needs for the block.
ULONG CFxMixNode::FramesAt44k(ULONG frames) const {
  if (rate_ == 44100) return frames;
  // For a block of 480 the limit is 480 * 201 / 441 = 218: with 219 or more frames pending the
  // group takes 240, otherwise 480.
  return LONG(frames * 201 / 441) < StepPending(kClass44k) ? frames / 2 : frames;
}

// The 48 kHz group of a 44.1 kHz node takes two blocks while its converter is nearly empty.
ULONG CFxMixNode::FramesAt48k(ULONG frames) const {
  if (!Stage(kClass48k, kFront)) return 0;
  // For a block of 441 the limit is 441 * 39 / 480 = 35: with 36 or more frames pending the group
  // takes 441, otherwise 882.
  if (rate_ != 44100 || LONG(frames * 39 / 480) < StepPending(kClass48k)) return frames;
  return 2 * frames;
}

LONG CFxMixNode::StepPending(int rateClass) const {
  // While the source is skipped, only the node's copy moves on; the stage's own position is out of
  // date.
  if (stepHeld_ && rateClass == stepClass_) return step_.pending;
  return stages_[rateClass][kFront]->GetPending();
}

// A skipped step source leaves its converters' positions with the node, which moves them on; they go
// back to its stages when it runs again.
void CFxMixNode::HoldStepPosition(bool hold) {
  // Acts only when the state changes. A 44.1 kHz node with three classes has no step source stage,
  // but its bit is never among the skipped ones, so the pointer below is not used then.
  if (hold == stepHeld_) return;
  CFxMixStage* source = stages_[stepClass_][kFront];
  if (hold) {
    step_ = source->StepPosition();
  } else {
    source->SetRowStepPosition(step_);
  }
  stepHeld_ = hold;
}

ULONG CFxMixNode::GetFrames44k(ULONG frames) const { return FramesAt44k(frames); }

ULONG CFxMixNode::GetFrames48k(ULONG frames) const { return FramesAt48k(frames); }

ULONG CFxMixNode::MaxPeriodFrames() const {
  const CFxMixStage* own = OwnStage(kFront);
  if (!own) return 0;
  // Periods are counted at 48 kHz for the faster nodes, so a capacity of 1920 frames at 96 kHz
  // allows a period of 960.
  return rate_ > 48000 ? ULONG(ULONGLONG(own->Capacity()) * 48000 / rate_) : own->Capacity();
}

void CFxMixNode::RunPeriod(ULONG flags, ULONG frames) {
  // An oversized period is dropped whole, before the flags are stored or anything is mixed.
  if (frames > MaxPeriodFrames()) return;
  flags_ = flags;
  frames_ = frames;
  if (!consumer_) return;
  MixRates(frames);
  if (flags & kFxMixClosing) consumer_->Process();
}

// Which classes convert into which in a period (MixRates), and which must run whatever it holds: the own
// rate, which the consumer reads. A class that was idle, and that no class converts data into this period,
// would pass the period unchanged but for the frames its stages hold, which nothing reads before it mixes
// again, and, for the source of the 44.1/48 kHz step, its converters' positions, which the node then
// moves for it (HoldStepPosition): it is skipped.
void CFxMixNode::PlanIdleSkips() {
  // Bit f of feeders[i] says that class f converts directly into class i. The cases must match the
  // conversions in MixRates, or a class could be skipped while data is on its way to it.
  ULONG feeders[kRateClasses] = {0, 1u << 0, 1u << 1, 0, 0, 0};
  int stepSource = kClass44k;
  switch (rate_) {
    case 44100:
      feeders[kClass44k] |= 1u << kClass48k;
      feeders[kClass48k] = 1u << kClass96k;
      feeders[kClass96k] = 1u << kClass192k;
      stepSource = kClass48k;
      break;
    case 48000:
      feeders[kClass48k] = 1u << kClass44k | 1u << kClass96k;
      feeders[kClass96k] = 1u << kClass192k;
      break;
    case 96000:
      feeders[kClass48k] = 1u << kClass44k;
      feeders[kClass96k] = 1u << kClass48k | 1u << kClass192k;
      break;
    default:  // 192000
      feeders[kClass48k] = 1u << kClass44k;
      feeders[kClass96k] = 1u << kClass48k;
      feeders[kClass192k] = 1u << kClass96k;
      break;
  }
  // The idle bits each class is skipped on: its own and those of every class whose data reaches it over a
  // chain of conversions within the period.
  ULONG needs[kRateClasses];
  for (int i = 0; i < kRateClasses; ++i) needs[i] = 1u << i | feeders[i];
  // Repeats until indirect feeders are included: at 96 kHz, class 3 starts with bits 3 and 2 and
  // ends with 0x0F, so the 48 kHz row is skipped only when all four lower classes are idle.
  for (int round = 0; round < kRateClasses; ++round) {
    for (int i = 0; i < kRateClasses; ++i) {
      for (int f = 0; f < kRateClasses; ++f) {
        if (needs[i] >> f & 1) needs[i] |= needs[f];
      }
    }
  }
  const ULONG served = (1u << classCount_) - 1;
  for (ULONG idle = 0; idle < (1u << kRateClasses); ++idle) {
    ULONG skipped = 0;
    for (ULONG i = 0; i < classCount_; ++i) {
      // Classes this node did not build never report idle, so they are masked out of the
      // condition. With all 64 idle masks worked out here, a period needs one lookup.
      const ULONG need = needs[i] & served;
      if (int(i) != ownClass_ && (idle & need) == need) skipped |= 1u << i;
    }
    skippedFor_[idle] = BYTE(skipped);
  }
  for (ULONG i = 0; i < classCount_; ++i) {
    for (CFxMixStage* stage : stages_[i]) {
      if (stage) stage->WatchIdle(&idleClasses_, 1u << i);
    }
  }
  stepClass_ = stepSource;
  const int stepTarget = stepSource == kClass44k ? kClass48k : kClass44k;
  // The target row exists whenever the source does: it is either the 44.1 kHz row, which every
  // node has, or the own or a lower row of a faster node.
  if (ULONG(stepSource) < classCount_) {
    stepSourceCapacity_ = stages_[stepSource][kFront]->Capacity();
    stepTargetCapacity_ = stages_[stepTarget][kFront]->Capacity();
  }
}

void CFxMixNode::NoteIdleClasses(ULONG skipped) {
  for (ULONG i = 0; i < classCount_; ++i) {
    // A skipped row did not run, so its idle bit stays set as it was.
    if (skipped >> i & 1) continue;
    if (stages_[i][kFront]->RowIsIdle()) {
      idleClasses_ |= 1u << i;
    } else {
      idleClasses_ &= ~(1u << i);
    }
  }
}

// The producing mix runs its period first: once it carries data again, the classes it feeds run too.
void CFxMixNode::RecheckLinkedIdleClasses() {
  const ULONG watched = idleClasses_ & mixLinkedClasses_;
  if (!watched) return;
  for (ULONG i = 0; i < classCount_; ++i) {
    // Clearing the bit before the table lookup lets the class run in this same period; one period
    // later the first data would be missed.
    if ((watched >> i & 1) && !stages_[i][kFront]->LinksQuiet()) idleClasses_ &= ~(1u << i);
  }
}

void CFxMixNode::MixRates(ULONG c) {
  RecheckLinkedIdleClasses();
  const ULONG skipped = skippedFor_[idleClasses_];
  // Has to come before the frame counts below, which read the pending frames from the node or from
  // the stage depending on this state.
  HoldStepPosition(skipped >> stepClass_ & 1);
  ULONG f = FramesAt44k(c);
  ULONG g = FramesAt48k(c);
  // Each class takes frames in proportion to its rate: a 48 kHz node with c = 480 and a full 44.1
  // kHz block gets 120, 240, 480, 480, 960 and 1920.
  const ULONG classFrames[kRateClasses] = {f / 4, f / 2, f, g, 2 * g, 4 * g};
  for (ULONG i = 0; i < classCount_; ++i) {
    if (!(skipped >> i & 1)) stages_[i][kFront]->Mix(flags_, classFrames[i]);
  }
  // An opening pass only mixes the rows; conversions and enhancers are left to a pass without this
  // flag.
  if (flags_ & kFxMixOpening) {
    NoteIdleClasses(skipped);
    return;
  }

  if (stepHeld_) {
    // A skipped source row took the period's frames as its Mix would have: none above its capacity.
    const ULONG sourceFrames = classFrames[stepClass_] <= stepSourceCapacity_ ? classFrames[stepClass_] : 0;
    // Moved on once for the whole row, outside the loop over the pairs.
    CFxMixStage::PassSilentStep(step_, stepClass_ == kClass44k, LONG(sourceFrames), c, stepTargetCapacity_);
  }

  using Direction = CFxMixStage::Direction;
  BOOL data = FALSE;
  for (ULONG j = 0; j < pairCount_; ++j) {
    CFxMixStage* s[kRateClasses];
    // Rows above classCount_ have no stage, hence the null tests before the conversions from 96
    // and 192 kHz.
    for (int i = 0; i < kRateClasses; ++i) s[i] = stages_[i][j];
    // A skipped source hands nothing on: the target keeps what it holds.
    const auto kept = [&](int target) -> BOOL {
      return (skipped >> target & 1) ? FALSE : BOOL(s[target]->HasData());
    };
    const auto halfBand = [&](int target, int source, Direction direction) -> BOOL {
      if (!(skipped >> source & 1)) return s[target]->Convert2x(s[source], direction);
      return kept(target);
    };
    const auto up = [&]() -> BOOL {
      return stepHeld_ ? kept(kClass48k) : s[kClass44k]->Convert44To48(s[kClass48k], c);
    };
    // A row must receive everything that feeds it before it is a source itself: with these two
    // lines swapped, 11025 Hz data would reach the 22050 Hz row too late to go further. The plain
    // |= makes each conversion run even when data is already set, which || would not.
    data |= halfBand(1, 0, Direction::kDouble);
    data |= halfBand(kClass44k, 1, Direction::kDouble);
    switch (rate_) {
      case 44100:
      case 48000:
        if (s[kClass192k]) data |= halfBand(kClass96k, kClass192k, Direction::kHalve);
        if (s[kClass96k]) data |= halfBand(kClass48k, kClass96k, Direction::kHalve);
        if (rate_ == 44100 && s[kClass48k]) {
          data |= stepHeld_ ? kept(kClass44k) : s[kClass48k]->Convert48To44(s[kClass44k], c);
        }
        if (rate_ == 48000) data |= up();
        break;
      case 96000:
        data |= up();
        // The order of these last two does not matter to the sources, but 44.1 kHz data must be in
        // the 48 kHz row before that row is doubled.
        if (s[kClass192k]) data |= halfBand(kClass96k, kClass192k, Direction::kHalve);
        data |= halfBand(kClass96k, kClass48k, Direction::kDouble);
        break;
      case 192000:
        data |= up();
        data |= halfBand(kClass96k, kClass48k, Direction::kDouble);
        data |= halfBand(kClass192k, kClass96k, Direction::kDouble);
        break;
      default:
        break;
    }
  }
  NoteIdleClasses(skipped);

  bool enhanced = role_ == kFxRoleMatrix1 || role_ == kFxRoleMatrix2 || role_ == kFxRoleMultichannel;
  // The processors work on everything the own-rate lines hold, 2 or 4 blocks at 96 and 192 kHz.
  if (enhanced && data) RunEnhancers(OwnStage(kFront)->Frames());
}

bool CFxMixNode::RunEnhancer(Enhancer& enhancer, FxMixProcessorMaker maker, const LONG* settings,
                             int settingCount, ULONG frames) {
  if (!enhancer.processor) {
    // Made on first use. Without a maker or after a failure the lines stay untouched, and the next
    // period tries again.
    enhancer.processor = maker ? maker(rate_, channels_) : nullptr;
    if (!enhancer.processor) return false;
  }
  const ULONG capacity = OwnStage(kFront)->Capacity();
  // One buffer serves both enhancers because they run one after the other; each channel starts at
  // a multiple of the stage capacity. If it cannot be had, the processed signal comes in without a
  // fade.
  if (!dry_) {
    dry_ = static_cast<float*>(FxAlloc(size_t(channels_) * capacity * sizeof(float)));
  }
  if (!enhancer.wasOn) enhancer.counter = 0;
  IFxMixProcessor* processor = enhancer.processor;
  for (int i = 0; i < settingCount; ++i) {
    // Only settings that differ are sent, so an unchanged processor is not disturbed every period.
    if (processor->GetSetting(i) != settings[i]) processor->SetSetting(i, settings[i]);
  }
  // Counts 0 to 3 put the dry signal back after processing, so the processor runs in on real input
  // unheard; count 4 cross-fades and from 5 on nothing is copied.
  bool holdDry = dry_ && enhancer.counter <= kDryPeriods;
  if (holdDry) {
    for (ULONG ch = 0; ch < channels_; ++ch)
      std::memcpy(dry_ + ch * capacity, ownLines_[ch], frames * sizeof(float));
  }
  processor->Process(ownLines_, channels_, frames);
  if (holdDry) {
    for (ULONG ch = 0; ch < channels_; ++ch) {
      const float* dry = dry_ + ch * capacity;
      float* line = ownLines_[ch];
      if (enhancer.counter < kDryPeriods) {
        std::memcpy(line, dry, frames * sizeof(float));
      } else {
        for (ULONG i = 0; i < frames; ++i) {
          // Runs from 0 to just under 1, so the next period continues at the full processed level.
          float t = float(i) / float(frames);
          line[i] = (1.0f - t) * dry[i] + t * line[i];
        }
      }
    }
  }
  if (enhancer.counter <= kDryPeriods) ++enhancer.counter;
  return true;
}

void CFxMixNode::RunEnhancers(ULONG frames) {
  // The extrapolation at the end reads the last two samples of a line.
  if (frames < 2) return;
  // A tiny offset keeps filters in the processors from decaying into denormal numbers, which are
  // slow to compute with.
  for (ULONG ch = 0; ch < channels_; ++ch) ownLines_[ch][0] += kDenormalGuard;
  ULONG clarityOn = params_->voiceClarityEnable != 0;
  ULONG brillianceOn = params_->brillianceEnable != 0;
  bool ran = false;
  if (clarityOn) {
    const LONG settings[2] = {params_->voiceClarityLevel, params_->voiceClarityMode};
    ran |= RunEnhancer(clarity_, g_voiceClarityMaker, settings, 2, frames);
  }
  if (brillianceOn) {
    const LONG settings[1] = {params_->brillianceLevel};
    ran |= RunEnhancer(brilliance_, g_brillianceMaker, settings, 1, frames);
  }
  // A processor switched off hands the front pair back to the dry signal over one period, starting from
  // where the processed signal was heading at the end of the last one.
  if ((clarity_.wasOn && !clarityOn) || (brilliance_.wasOn && !brillianceOn)) {
    for (int ch = 0; ch < 2; ++ch) {
      float* line = ownLines_[ch];
      for (ULONG i = 0; i < frames; ++i) {
        float t = float(i) / float(frames);
        // The first sample equals held_, which joins on to the previous period without a jump.
        line[i] = (1.0f - t) * held_[ch] + t * line[i];
      }
    }
  }
  if (ran) {
    for (ULONG ch = 0; ch < channels_; ++ch) {
      const float* line = ownLines_[ch];
      // Extends the line through the last two samples by one step: 0.2 then 0.3 gives 0.4. It is
      // kept only after a processor ran, so it describes processed sound.
      held_[ch] = 2.0f * line[frames - 1] - line[frames - 2];
    }
  }
  // Updated last, since the code above needs the switches of the previous run to see a change.
  clarity_.wasOn = clarityOn;
  brilliance_.wasOn = brillianceOn;
}

NTSTATUS CFxMixNode::Connect(IFxNode* consumer) {
  // Taking the new reference first keeps a consumer alive when it is connected again in place of
  // itself. Null disconnects.
  if (consumer) consumer->AddRef();
  if (consumer_) consumer_->Release();
  consumer_ = consumer;
  return STATUS_SUCCESS;
}

NTSTATUS CFxMixNode::ReadFrontPair(float* left, float* right) {
  OwnStage(kFront)->ReadPair(left, right);
  return STATUS_SUCCESS;
}

NTSTATUS CFxMixNode::PullStereo(float* left, float* right, ULONG* flag, ULONG, ULONG) {
  OwnStage(kFront)->AddToPair(left, right, flag);
  return STATUS_SUCCESS;
}

NTSTATUS CFxMixNode::PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft,
                              float* backRight, ULONG* backFlag, ULONG, ULONG) {
  OwnStage(kFront)->AddToPair(frontLeft, frontRight, frontFlag);
  // Pairs this node does not have leave the caller's lines and flag as they were; the wider pulls
  // build on this one and do the same.
  if (CFxMixStage* back = OwnStage(kBack)) back->AddToPair(backLeft, backRight, backFlag);
  return STATUS_SUCCESS;
}

NTSTATUS CFxMixNode::PullSix(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                             ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag,
                             ULONG frames, ULONG firstPass) {
  PullQuad(frontLeft, frontRight, frontFlag, backLeft, backRight, backFlag, frames, firstPass);
  if (CFxMixStage* stage = OwnStage(kCentre)) stage->AddToPair(centre, lfe, centreFlag);
  return STATUS_SUCCESS;
}

NTSTATUS CFxMixNode::PullEight(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre,
                               float* lfe, ULONG* centreFlag, float* backLeft, float* backRight,
                               ULONG* backFlag, float* sideLeft, float* sideRight, ULONG* sideFlag,
                               ULONG frames, ULONG firstPass) {
  PullSix(frontLeft, frontRight, frontFlag, centre, lfe, centreFlag, backLeft, backRight, backFlag, frames,
          firstPass);
  if (CFxMixStage* stage = OwnStage(kSide)) stage->AddToPair(sideLeft, sideRight, sideFlag);
  return STATUS_SUCCESS;
}

// Unlike the pulls above, which add to the caller's lines, this one overwrites them, so missing
// pairs have to be filled with silence.
NTSTATUS CFxMixNode::PullSixList(float* const* lines, ULONG frames) {
  // Internal order: front pair, back pair, centre and LFE.
  static constexpr int kPairOfList[3] = {kFront, kBack, kCentre};
  for (int k = 0; k < 3; ++k) {
    CFxMixStage* stage = OwnStage(kPairOfList[k]);
    if (stage) {
      stage->CopyPairAt(k == 0, lines[2 * k], lines[2 * k + 1], frames);
    } else {
      ZeroPair(lines[2 * k], lines[2 * k + 1], frames);
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS CFxMixNode::PullEightList(float* const* lines, ULONG frames) {
  PullSixList(lines, frames);
  if (CFxMixStage* stage = OwnStage(kSide)) {
    stage->CopyPairAt(FALSE, lines[6], lines[7], frames);
  } else {
    ZeroPair(lines[6], lines[7], frames);
  }
  return STATUS_SUCCESS;
}

HRESULT CFxMixNode::NonDelegatingQueryInterface(REFIID iid, void** result) {
  // Both ids are answered with the IFxPull pointer; a null result goes on to the base class.
  if (result && (IsEqualGUID(iid, IID_IFxMixNode) || IsEqualGUID(iid, IID_IFxPull)))
    return FxAnswerInterface<IFxPull>(this, result);
  return CFxUnknown::NonDelegatingQueryInterface(iid, result);
}
