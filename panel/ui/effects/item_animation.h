// Keyframe animation of one element: position, scale and fade-ratio tracks interpolated at a progress
// between 0 and 1. CLayerWnd::Animate plays one synchronously; the zoom and fade presets fill the keys.
#pragma once

#include <vector>

#include "platform/gui/gdiplus/gdiplus.h"

class CLayerWnd;

// Keys in ascending order of t; a key added at a t already present goes after the others.
class AnimationTrack {
 public:
  struct Key {
    float t;
    float value;
  };
  // Ignores a t outside [0, 1].
  void AddKey(float t, float value);
  BOOL IsActive() const { return !keys_.empty(); }
  const std::vector<Key>& Keys() const { return keys_; }
  // The value at progress p; `fallback` without keys.
  float Evaluate(float p, float fallback) const;

 private:
  std::vector<Key> keys_;
};

class CItemAnimation {
 public:
  CItemAnimation();
  virtual ~CItemAnimation();
  CItemAnimation(const CItemAnimation&) = delete;
  CItemAnimation& operator=(const CItemAnimation&) = delete;

  virtual void OnFrameBegin(float progress);
  virtual void OnFrameEnd(float progress);

  void SetTarget(CLayerWnd* element);
  CLayerWnd* GetTarget() const { return target_; }
  void SetKind(int kind) { kind_ = kind; }
  int GetKind() const { return kind_; }
  void SetHideAtEnd(int hide) { hideAtEnd_ = hide; }
  int GetHideAtEnd() const { return hideAtEnd_; }
  float GetProgress() const { return progress_; }

  void setPosAt(float t, const Gdiplus::PointF& point);
  void setScaleAt(float t, float sx, float sy);
  void setRatioAt(float t, int ratio);

  // A progress outside [0, 1] is ignored.
  void ApplyFrame(float progress);

  const Gdiplus::PointF& GetStartPosition() const { return startPosition_; }
  Gdiplus::Matrix* GetFrameTransform() { return &frameTransform_; }
  const AnimationTrack& PositionX() const { return posX_; }
  const AnimationTrack& PositionY() const { return posY_; }
  const AnimationTrack& ScaleX() const { return scaleX_; }
  const AnimationTrack& ScaleY() const { return scaleY_; }
  const AnimationTrack& Ratio() const { return ratio_; }

 private:
  CLayerWnd* target_ = nullptr;
  Gdiplus::PointF startPosition_{0.0f, 0.0f};
  float progress_ = 0.0f;
  AnimationTrack posX_, posY_, scaleX_, scaleY_, ratio_;
  int hideAtEnd_ = 0;
  int kind_ = 1000;
  Gdiplus::Matrix frameTransform_;
  Gdiplus::Matrix baseTransform_;
};

// The process-wide preset state (window thread only): the frame count, 10 before any preset.
void RegisterAnimationPreset(int hide, int kind);
void BuildAnimationKeys(CItemAnimation* animation, int hide);
BOOL ApplyAnimationRatio(int hide, int kind, CLayerWnd* element, float progress, int ratio);
int GetAnimationFrameCount();
