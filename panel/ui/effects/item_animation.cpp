/*
 * Samples keyed tracks and writes the result to one element, while a preset held once for the
 * process supplies the keys. RegisterAnimationPreset comes first, since it picks the functions
 * that BuildAnimationKeys and ApplyAnimationRatio call. SetTarget must precede building zoom keys,
 * which start from the target's stored position. The preset has to stay registered during play,
 * because a fade looks up its applier on each ApplyFrame.
 */
#include "panel/ui/effects/item_animation.h"

#include <algorithm>

#include "panel/ui/window/layer_wnd.h"

// ---- Tracks ----

void AnimationTrack::AddKey(float t, float value) {
  if (t < 0.0f || t > 1.0f) return;
  keys_.push_back(Key{t, value});
  std::stable_sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) { return a.t < b.t; });
}

// Interpolates linearly between the keys on either side of p. Before the first key the line starts
// from `fallback` at 0: with a single key of 10 at 0.5 and a fallback of 0, p = 0.25 gives 5. Keys
// sharing a t make a jump, approached towards the first and left from the last.
float AnimationTrack::Evaluate(float p, float fallback) const {
  if (keys_.empty()) return fallback;
  const float c = std::clamp(p, 0.0f, 1.0f);
  if (c == 1.0f) return keys_.back().value;
  float h = 0.0f, e = keys_.front().t == 0.0f ? keys_.front().value : fallback;
  for (const Key& key : keys_)
    if (key.t <= c) h = key.t, e = key.value;
  // With no key after c, e and f are both the last value, which is thus held. Since c is below 1
  // here, l - h cannot be zero.
  float l = 1.0f, f = keys_.back().value;
  for (auto it = keys_.rbegin(); it != keys_.rend() && it->t > c; ++it) l = it->t, f = it->value;
  return (c - h) / (l - h) * (f - e) + e;
}

// ---- The animation ----

CItemAnimation::CItemAnimation() = default;
CItemAnimation::~CItemAnimation() = default;

void CItemAnimation::OnFrameBegin(float) {}
void CItemAnimation::OnFrameEnd(float) {}

void CItemAnimation::SetTarget(CLayerWnd* element) {
  target_ = element;
  if (element) {
    const CPoint pos = element->GetPos();
    startPosition_ = Gdiplus::PointF(static_cast<float>(pos.x), static_cast<float>(pos.y));
  }
}

void CItemAnimation::setPosAt(float t, const Gdiplus::PointF& point) {
  posX_.AddKey(t, point.X);
  posY_.AddKey(t, point.Y);
}

void CItemAnimation::setScaleAt(float t, float sx, float sy) {
  scaleX_.AddKey(t, sx);
  scaleY_.AddKey(t, sy);
}

void CItemAnimation::setRatioAt(float t, int ratio) { ratio_.AddKey(t, static_cast<float>(ratio)); }

void CItemAnimation::ApplyFrame(float p) {
  if (p < 0.0f || p > 1.0f) return;
  OnFrameBegin(p);
  progress_ = p;
  if (target_) {
    // A progress of exactly 0.99 still shows the element, so presets can hold their last look
    // there; the key at 1 is applied while it is hidden.
    if (hideAtEnd_ == 1 && p > 0.99f)
      target_->SetVisible(FALSE, FALSE);
    else if (kind_ != 0 && !target_->IsVisible())
      target_->SetVisible(TRUE, FALSE);
    if (posX_.IsActive() || posY_.IsActive()) {
      const float x = posX_.Evaluate(p, startPosition_.X);
      const float y = posY_.Evaluate(p, startPosition_.Y);
      target_->SetPos(static_cast<int>(x), static_cast<int>(y));
    }
    if (scaleX_.IsActive() || scaleY_.IsActive()) {
      frameTransform_.Reset();
      if (scaleY_.IsActive()) frameTransform_.Scale(scaleX_.Evaluate(p, 1.0f), scaleY_.Evaluate(p, 1.0f));
      frameTransform_.Multiply(&baseTransform_);
      target_->SetTransform(&frameTransform_);
    }
    if (ratio_.IsActive()) {
      const int r = static_cast<int>(ratio_.Evaluate(p, 0.0f));
      ApplyAnimationRatio(hideAtEnd_, kind_, target_, p, r);
    }
    target_->Invalidate(FALSE);
  }
  OnFrameEnd(p);
}

// ---- Presets ----

namespace {

using KeyBuilder = void (*)(CItemAnimation* animation, int hide);
using RatioApplier = BOOL (*)(int hide, int kind, CLayerWnd* element, float progress, int ratio);

constexpr int kZoomFrames = 7;
constexpr int kFadeFrames = 20;

struct PresetState {
  int frameCount = 10;
  KeyBuilder keyBuilder = nullptr;
  RatioApplier ratioApplier = nullptr;
};

PresetState& Presets() {
  static PresetState state;
  return state;
}

// Keeps the element centred by moving it half the size it loses: with w = 100 and d = 0.5, x
// becomes x0 + 25. Without a target no keys are added.
void BuildZoomKeys(CItemAnimation* animation, int hide) {
  CLayerWnd* target = animation->GetTarget();
  if (!target) return;
  const float x0 = animation->GetStartPosition().X, y0 = animation->GetStartPosition().Y;
  const RECT client = target->GetClientRect();
  const float w = static_cast<float>(client.right - client.left);
  const float h = static_cast<float>(client.bottom - client.top);
  const int n = kZoomFrames;
  for (int i = 0; i <= n - 2; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float d = hide ? 1.0f - t : t;
    const Gdiplus::PointF pos(x0 + (w - w * d) * 0.5f, y0 + (h - h * d) * 0.5f);
    animation->setScaleAt(t, d, d);
    animation->setPosAt(t, pos);
    // Holds the scale of 2/7 until 0.99. Without this key the frame at 6/7 would already be
    // halfway to the closing scale of 1, growing to about 0.64.
    if (hide && i == n - 2) {
      animation->setScaleAt(0.99f, d, d);
      animation->setPosAt(0.99f, pos);
    }
  }
  animation->setScaleAt(1.0f, 1.0f, 1.0f);
  animation->setPosAt(1.0f, Gdiplus::PointF(x0, y0));
}

void BuildFadeKeys(CItemAnimation* animation, int hide) {
  const int n = kFadeFrames;
  for (int i = 0; i <= n - 2; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const int ratio = hide ? 100 - 100 * i / n : 100 * i / n;
    animation->setRatioAt(t, ratio);
    // Holds 10 until 0.99; otherwise progress 0.95 would give 55, on the way to the closing 100.
    if (hide && i == n - 2) animation->setRatioAt(0.99f, ratio);
  }
  animation->setRatioAt(1.0f, 100);
}

// The fade level is the complement of the ratio: 10 sets 90, and the closing 100 sets 0.
BOOL ApplyFadeRatio(int, int, CLayerWnd* element, float, int ratio) {
  if (element) element->SetFadeLevel(100 - ratio);
  return TRUE;
}

}  // namespace

// Replaces the preset in force. A kind other than 1 or 2 clears both functions but keeps the
// previous frame count.
void RegisterAnimationPreset(int, int kind) {
  PresetState& state = Presets();
  state.keyBuilder = nullptr;
  state.ratioApplier = nullptr;
  if (kind == 1) {
    state.frameCount = kZoomFrames;
    state.keyBuilder = BuildZoomKeys;
  } else if (kind == 2) {
    state.frameCount = kFadeFrames;
    state.keyBuilder = BuildFadeKeys;
    state.ratioApplier = ApplyFadeRatio;
  }
}

void BuildAnimationKeys(CItemAnimation* animation, int hide) {
  if (animation && Presets().keyBuilder) Presets().keyBuilder(animation, hide);
}

BOOL ApplyAnimationRatio(int hide, int kind, CLayerWnd* element, float progress, int ratio) {
  RatioApplier apply = Presets().ratioApplier;
  return apply ? apply(hide, kind, element, progress, ratio) : FALSE;
}

int GetAnimationFrameCount() { return Presets().frameCount; }
