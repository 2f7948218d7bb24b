// The skin library's slider: a bar with a draggable thumb (horizontal or vertical), or a read-only
// progress bar. It works in internal units (the handler's units times the scale) and reports user
// changes to its window's handler by name, in the handler's units.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "panel/ui/controls/skin_ctrl.h"

namespace Gdiplus {
class Bitmap;
}
class CIntelliTip;
class IxSkinSliderListener;

class IxSkinSlider {
 public:
  virtual void SetOrientation(int orientation) = 0;
  // 1 (progress bar) hides the thumb and ignores input, 0 shows and takes it.
  virtual void SetType(int type) = 0;
  virtual void SetBarSkin(const std::u16string& path) = 0;
  virtual void SetBarColorSkin(const std::u16string& path) = 0;
  virtual void SetBarDisableSkin(const std::u16string& path) = 0;
  virtual void SetThumbSkin(const std::u16string& path) = 0;
  virtual void SetThumbOverSkin(const std::u16string& path) = 0;
  virtual void SetThumbDownSkin(const std::u16string& path) = 0;
  virtual void SetThumbDisableSkin(const std::u16string& path) = 0;
  virtual BOOL IsEnabled() = 0;
  virtual void Enable(BOOL enable) = 0;
  // Throws CxSkinControlsException when max <= min; the position is not clamped again.
  virtual void SetRange(int min, int max) = 0;
  virtual void SetMax(int max) = 0;
  virtual void SetMin(int min) = 0;
  // In the handler's units; answers whether the position changed (never during a drag).
  virtual BOOL SetPos(float pos, BOOL redraw) = 0;
  virtual int GetMax() = 0;
  virtual int GetMin() = 0;
  // Internal units.
  virtual float GetPos() = 0;
  virtual int GetStep() = 0;
  virtual void SetStep(int step) = 0;
  // Appended to the ticks already set.
  virtual void SetTicks(const std::vector<int>& ticks) = 0;
  virtual void ShowValueTip(BOOL show) = 0;

 protected:
  ~IxSkinSlider() = default;
};

class CxSkinSlider : public CxSkinCtrl, public IxSkinSlider {
  DECLARE_DYNAMIC(CxSkinSlider)

 public:
  // The element message by which the repeat timer asks for the next page step.
  inline static constexpr UINT kRepeatMessage = 2025;

  CxSkinSlider();
  ~CxSkinSlider() override;

  // ---- IxSkinObject ----
  BOOL Create() override;
  using CxSkinCtrl::Create;

  // ---- IxSkinSlider ----
  void SetOrientation(int orientation) override { m_nOrientation = orientation; }
  void SetType(int type) override;
  void SetBarSkin(const std::u16string& path) override { SetSkinImage(&m_pBar, path); }
  void SetBarColorSkin(const std::u16string& path) override { SetSkinImage(&m_pBarColor, path); }
  void SetBarDisableSkin(const std::u16string& path) override { SetSkinImage(&m_pBarDisabled, path); }
  void SetThumbSkin(const std::u16string& path) override { SetSkinImage(&m_pThumb[0], path); }
  void SetThumbOverSkin(const std::u16string& path) override { SetSkinImage(&m_pThumb[1], path); }
  void SetThumbDownSkin(const std::u16string& path) override { SetSkinImage(&m_pThumb[2], path); }
  void SetThumbDisableSkin(const std::u16string& path) override { SetSkinImage(&m_pThumb[3], path); }
  BOOL IsEnabled() override { return CLayerWnd::IsEnabled(TRUE); }
  using CLayerWnd::IsEnabled;
  void Enable(BOOL enable) override;
  void SetRange(int min, int max) override;
  void SetMax(int max) override { m_nMax = max; }
  void SetMin(int min) override { m_nMin = min; }
  BOOL SetPos(float pos, BOOL redraw) override;
  int GetMax() override { return m_nMax; }
  int GetMin() override { return m_nMin; }
  float GetPos() override { return m_fPos; }
  int GetStep() override { return m_nStep; }
  void SetStep(int step) override { m_nStep = step; }
  void SetTicks(const std::vector<int>& ticks) override;
  void ShowValueTip(BOOL show) override;

  // ---- Slider operations ----
  // n = 10 to the number of decimals of the markup's step; below 10 leaves scale 1.
  void SetScale(unsigned int n);
  using CxSkinCtrl::SetScale;
  // The markup's "Pos", stored as it is: creation scales and clamps it.
  void WritePos(float pos) { m_fPos = pos; }
  void SetListener(IxSkinSliderListener* listener) { m_pListener = listener; }
  unsigned int GetScale() const { return m_nScale; }
  const std::vector<int>& GetTicks() const { return m_ticks; }
  const std::u16string& GetScaleFormat() const { return m_strScaleFormat; }
  int GetThumbState() const { return m_nThumbState; }
  RECT GetThumbRect() const { return m_rcThumb; }
  RECT GetTrackRect() const { return m_rcTrack; }
  RECT GetBarRect() const { return m_rcBar; }
  CIntelliTip* GetValueTip() const { return m_pValueTip; }
  std::u16string GetValueTipText();

  // ---- Element operations ----
  void DestroyChildren() override;
  void Paint(HDC dc, const RECT* updateRect) override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override { OnLButtonDown(flags, point); }
  LRESULT OnMouseLeave() override;
  BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override {
    return CLayerWnd::OnMouseWheel(flags, delta, point);
  }
  void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
  LRESULT OnHostMessage(UINT message, LPARAM lParam) override;
  void OnPreDraw(HDC dc, const RECT& client) override {}

 private:
  // Empty path: nothing. Otherwise the old image goes and the file is loaded, or the exception thrown.
  void SetSkinImage(Gdiplus::Bitmap** place, const std::u16string& path);
  void SetMap();
  BOOL UpdatePos(float value, BOOL redraw);
  // Geometry that allows dividing by the range and by the track length.
  bool HasGeometry() const;
  int TrackLength() const;
  void DragTo(CPoint point);
  BOOL SnapToStep(float* value);
  void PageStep(CPoint point);
  BOOL Step(BOOL up);
  void NotifyPos(int code);
  void StartRepeat();
  void StopRepeat();
  static void OnRepeatTimer(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
  void UpdateValueTip();
  void HideValueTip();
  void DestroyValueTip();
  void SetThumbState(int state);

  int m_nOrientation = 1;
  int m_nType = 0;
  float m_fPos = -10000.0f;
  int m_nMax = 100;
  int m_nMin = 0;
  int m_nStep = 0;
  CIntelliTip* m_pValueTip = nullptr;
  BOOL m_bTipEnabled = FALSE;
  BOOL m_bDragging = FALSE;
  int m_nHalfUnitX = 0;
  int m_nHalfUnitY = 0;
  BOOL m_bPosValid = FALSE;
  RECT m_rcThumb{0, 0, 0, 0};
  RECT m_rcTrack{0, 0, 0, 0};
  RECT m_rcBar{0, 0, 0, 0};
  Gdiplus::Bitmap* m_pBar = nullptr;
  Gdiplus::Bitmap* m_pBarColor = nullptr;
  Gdiplus::Bitmap* m_pBarDisabled = nullptr;
  Gdiplus::Bitmap* m_pThumb[4] = {nullptr, nullptr, nullptr, nullptr};
  BOOL m_bThumbShown = TRUE;
  BOOL m_bInputEnabled = TRUE;
  int m_nThumbState = 0;
  POINT m_ptPress{0, 0};
  POINT m_ptLastTip{-1, -1};
  IxSkinSliderListener* m_pListener = nullptr;
  std::vector<int> m_ticks;
  unsigned int m_nScale = 1;
  std::u16string m_strScaleFormat;
  // Shared with the repeat timer's thread.
  std::atomic<UINT> m_nRepeatTimer{0};
  std::atomic<int> m_nRepeatPhase{0};
  int m_nPageDirection = 1;
};
