/*
 * Moves stream data between cyclic buffers and the codecs in step with the machine clock, and
 * relays commands and unsolicited responses. A stopped engine is given its format and buffer; Run
 * then starts a periodic timer whose DPC calls RefreshLocked, and Pump does the same for all
 * running engines at once. RefreshLocked turns elapsed time into a byte count, derives the visible
 * position from it and hands the frames due to CarryRenderLocked or FillCaptureLocked. The
 * controller's mutex guards engine state and the shared scratch buffer, so the Locked methods need
 * it held.
 */
#include "platform/hw/hda_controller.h"

#include <algorithm>
#include <cstring>

#include "platform/hw/codec.h"
#include "platform/kernel/scheduler.h"

namespace sim::hw {
namespace {

constexpr LONGLONG kRefreshPeriod = Ms(1);
constexpr ULONG kBurstBytes = 128;

ULONGLONG Mix(ULONGLONG value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

}  // namespace

DmaEngine::DmaEngine(HdaController* controller, StreamDirection direction, int index)
    : controller_(controller), direction_(direction), index_(index) {
  KeInitializeTimerEx(&timer_, NotificationTimer);
  KeInitializeDpc(&dpc_, &DmaEngine::OnTimer, this);
}

DmaEngine::~DmaEngine() {
  KeCancelTimer(&timer_);
  KeRemoveQueueDpc(&dpc_);
}

void DmaEngine::OnTimer(PKDPC, PVOID context, PVOID, PVOID) {
  auto* engine = static_cast<DmaEngine*>(context);
  std::lock_guard<std::mutex> lock(engine->controller_->mu_);
  // The timer fires one tick before a whole millisecond, so the refresh asks for the next tick. At
  // 192000 bytes per second the first one computes 10000 ticks, exactly 192 bytes, where 9999
  // would truncate to 191.
  engine->controller_->RefreshLocked(*engine, Now() + 1);
}

// Computes the current run's part afresh from its start, so rounding does not build up from
// refresh to refresh. The 128-bit product keeps ticks times byte rate from overflowing on long
// runs.
ULONGLONG DmaEngine::ExactBytes(LONGLONG at) const {
  if (!running_ || at <= runStart_) return baseBytes_;
  const unsigned __int128 moved =
      static_cast<unsigned __int128>(at - runStart_) * pcm_.BytesPerSecond() / kTicksPerSecond;
  return baseBytes_ + static_cast<ULONGLONG>(moved);
}

bool DmaEngine::Program(UCHAR streamId, USHORT formatWord) {
  std::lock_guard<std::mutex> lock(controller_->mu_);
  if (running_) return false;
  streamId_ = streamId;
  format_ = formatWord;
  auto decoded = DecodeStreamFormat(formatWord);
  // An undecodable format word is still stored and accepted; RefreshLocked then moves neither
  // position nor data.
  formatValid_ = decoded.has_value();
  pcm_ = decoded.value_or(PcmFormat{});
  return true;
}

bool DmaEngine::SetBuffer(BYTE* data, ULONG length) {
  std::lock_guard<std::mutex> lock(controller_->mu_);
  if (running_) return false;
  buffer_ = data;
  // Length 0 makes RefreshLocked skip the engine. The counters are kept, so unless Reset follows,
  // transfer goes on at the old total modulo the new length.
  length_ = data ? length : 0;
  return true;
}

bool DmaEngine::Reset() {
  std::lock_guard<std::mutex> lock(controller_->mu_);
  if (running_) return false;
  // The counters go back together: a framesDone_ left high would make both copy routines return
  // early until the new run caught up with it.
  baseBytes_ = shownBytes_ = framesDone_ = 0;
  position_ = 0;
  return true;
}

void DmaEngine::Run() {
  std::lock_guard<std::mutex> lock(controller_->mu_);
  if (running_) return;
  running_ = true;
  runStart_ = Now();
  controller_->RefreshLocked(*this, runStart_);
  LARGE_INTEGER due;
  due.QuadPart = -(kRefreshPeriod - 1);
  KeSetTimerEx(&timer_, due, static_cast<LONG>(kRefreshPeriod / kTicksPerMs), &dpc_);
}

void DmaEngine::Stop() {
  std::lock_guard<std::mutex> lock(controller_->mu_);
  if (!running_) return;
  const LONGLONG now = Now();
  // Refresh and ExactBytes both depend on running_, so they come before it is cleared. The
  // unrounded count is kept, so a later Run does not lose the bytes the register had not shown
  // yet.
  controller_->RefreshLocked(*this, now);
  baseBytes_ = ExactBytes(now);
  running_ = false;
  KeCancelTimer(&timer_);
  KeRemoveQueueDpc(&dpc_);
}

bool DmaEngine::Running() const {
  std::lock_guard<std::mutex> lock(controller_->mu_);
  return running_;
}

UCHAR DmaEngine::StreamId() const {
  std::lock_guard<std::mutex> lock(controller_->mu_);
  return streamId_;
}

USHORT DmaEngine::Format() const {
  std::lock_guard<std::mutex> lock(controller_->mu_);
  return format_;
}

ULONG DmaEngine::BufferLength() const {
  std::lock_guard<std::mutex> lock(controller_->mu_);
  return length_;
}

ULONG DmaEngine::LinkPosition() const {
  std::lock_guard<std::mutex> lock(controller_->mu_);
  return position_;
}

ULONGLONG DmaEngine::BytesMoved() const {
  std::lock_guard<std::mutex> lock(controller_->mu_);
  return shownBytes_;
}

HdaController::HdaController(const ControllerConfig& config) : config_(config) {
  for (int i = 0; i < config_.renderEngines; ++i)
    render_.push_back(std::make_unique<DmaEngine>(this, StreamDirection::Render, i));
  for (int i = 0; i < config_.captureEngines; ++i)
    capture_.push_back(std::make_unique<DmaEngine>(this, StreamDirection::Capture, i));
}

HdaController::~HdaController() {
  // The codecs outlive the controller, and their handlers hold a pointer to it.
  for (Codec* codec : codecs_)
    if (codec) codec->SetUnsolicitedHandler(nullptr);
}

void HdaController::AttachCodec(Codec* codec) {
  const UCHAR address = codec->Address() & 0xF;
  codecs_[address] = codec;
  codec->SetUnsolicitedHandler([this, address](ULONG response) { OnUnsolicited(address, response); });
}

Codec* HdaController::CodecAt(UCHAR address) const { return address < 16 ? codecs_[address] : nullptr; }

int HdaController::CodecCount() const {
  return static_cast<int>(std::count_if(std::begin(codecs_), std::end(codecs_), [](Codec* c) { return c; }));
}

bool HdaController::SendCommand(ULONG command, ULONG* response) {
  Codec* codec = codecs_[command >> 28];
  if (!codec) return false;
  *response = codec->Execute(command);
  return true;
}

void HdaController::SetUnsolicitedHandler(UnsolicitedHandler handler) {
  std::lock_guard<std::mutex> lock(handlerMu_);
  handler_ = std::move(handler);
}

void HdaController::OnUnsolicited(UCHAR address, ULONG response) {
  // The lock is held during the call, so SetUnsolicitedHandler waits for a running handler, and a
  // handler that calls it would deadlock.
  std::lock_guard<std::mutex> lock(handlerMu_);
  if (handler_) handler_(address, response);
}

int HdaController::EngineCount(StreamDirection direction) const {
  return static_cast<int>(direction == StreamDirection::Render ? render_.size() : capture_.size());
}

DmaEngine& HdaController::Engine(StreamDirection direction, int index) {
  return *(direction == StreamDirection::Render ? render_ : capture_).at(static_cast<size_t>(index));
}

void HdaController::Pump() {
  std::lock_guard<std::mutex> lock(mu_);
  const LONGLONG now = Now();
  wallClock_ = static_cast<ULONG>(now * 24 / 10);
  for (auto* engines : {&render_, &capture_})
    for (auto& engine : *engines)
      if (engine->running_) RefreshLocked(*engine, now);
}

volatile ULONG* HdaController::WallClockRegister() {
  std::lock_guard<std::mutex> lock(mu_);
  wallClock_ = static_cast<ULONG>(Now() * 24 / 10);
  return &wallClock_;
}

void HdaController::RefreshLocked(DmaEngine& engine, LONGLONG at) {
  // 24 MHz is 2.4 counts per 100 ns tick, so 10000 ticks give 24000. The cast keeps the low 32
  // bits, which wrap after about 179 seconds.
  wallClock_ = static_cast<ULONG>(at * 24 / 10);
  if (!engine.running_ || !engine.formatValid_ || !engine.buffer_ || engine.length_ == 0) return;
  const ULONG blockAlign = engine.pcm_.BlockAlign();
  const ULONGLONG exact = engine.ExactBytes(at);
  ULONGLONG shown = exact;
  // For 1001 exact bytes and 4-byte frames, Frames shows 1000 and Bursts128 shows 896. Jitter
  // hashes seed and time into its lag, so equal seeds and times repeat the same positions.
  switch (config_.granularity) {
    case PositionGranularity::Frames: shown -= exact % blockAlign; break;
    case PositionGranularity::Bursts128: shown -= exact % kBurstBytes; break;
    case PositionGranularity::Jitter: {
      const ULONGLONG lag =
          Mix(static_cast<ULONGLONG>(config_.jitterSeed) << 40 ^ static_cast<ULONGLONG>(at)) %
          (static_cast<ULONGLONG>(config_.jitterMaxBytes) + 1);
      shown = exact > lag ? exact - lag : 0;
      break;
    }
  }
  // Jitter can draw a larger lag than last time; the maximum keeps the count from going back.
  engine.shownBytes_ = std::max(engine.shownBytes_, shown);
  engine.position_ = static_cast<ULONG>(engine.shownBytes_ % engine.length_);
  // Capture is filled to one period past the exact count, not the shown one, so the data is in
  // place before the next timer refresh moves the position over it.
  if (engine.direction_ == StreamDirection::Render)
    CarryRenderLocked(engine, engine.shownBytes_ / blockAlign);
  else
    FillCaptureLocked(engine, engine.ExactBytes(at + kRefreshPeriod) / blockAlign);
}

// Frames the position has passed leave the ring (reading across its end) for the codecs.
void HdaController::CarryRenderLocked(DmaEngine& engine, ULONGLONG targetFrames) {
  if (targetFrames <= engine.framesDone_) return;
  const ULONG blockAlign = engine.pcm_.BlockAlign();
  const size_t frames = static_cast<size_t>(targetFrames - engine.framesDone_);
  const size_t bytes = frames * blockAlign;
  scratch_.resize(bytes);
  size_t offset = static_cast<size_t>(engine.framesDone_ * blockAlign % engine.length_);
  // In a 1000-byte ring with 4-byte frames and 245 frames done, 10 more start at offset 980: 20
  // bytes up to the end, then 20 from the start.
  for (size_t done = 0; done < bytes;) {
    const size_t piece = std::min(bytes - done, engine.length_ - offset);
    std::memcpy(scratch_.data() + done, engine.buffer_ + offset, piece);
    done += piece;
    offset = (offset + piece) % engine.length_;
  }
  engine.framesDone_ = targetFrames;
  for (Codec* codec : codecs_)
    if (codec) codec->ReceiveRender(engine.streamId_, engine.format_, scratch_.data(), frames);
}

// Frames from the codecs land in the ring ahead of the position, so what it passes is always written.
void HdaController::FillCaptureLocked(DmaEngine& engine, ULONGLONG targetFrames) {
  if (targetFrames <= engine.framesDone_) return;
  const ULONG blockAlign = engine.pcm_.BlockAlign();
  const size_t frames = static_cast<size_t>(targetFrames - engine.framesDone_);
  const size_t bytes = frames * blockAlign;
  // scratch_ still holds data from an earlier transfer; clearing it leaves zeros where no codec
  // writes.
  scratch_.assign(bytes, 0);
  for (Codec* codec : codecs_)
    if (codec) codec->ProduceCapture(engine.streamId_, engine.format_, scratch_.data(), frames);
  size_t offset = static_cast<size_t>(engine.framesDone_ * blockAlign % engine.length_);
  for (size_t done = 0; done < bytes;) {
    const size_t piece = std::min(bytes - done, engine.length_ - offset);
    std::memcpy(engine.buffer_ + offset, scratch_.data() + done, piece);
    done += piece;
    offset = (offset + piece) % engine.length_;
  }
  engine.framesDone_ = targetFrames;
}

}  // namespace sim::hw
