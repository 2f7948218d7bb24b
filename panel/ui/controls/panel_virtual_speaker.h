// The room view of the virtual-speaker page: a listener's head in the middle and eight speaker images
// around it, each placed by an angle (radians, 0 in front, clockwise on screen) and a distance (a
// fraction of the room's half width). The user drags one speaker, or turns the set by dragging one;
// the panel can also turn the set by itself, a step every 150 ms, on a thread of its own.
#pragma once

#include <atomic>
#include <string>

#include "panel/ui/controls/base_obj.h"
#include "panel/ui/crit_sec.h"
#include "panel/ui/controls/skin_ctrl.h"

namespace Gdiplus {
class Bitmap;
}
class IPanelVirtualSpeakerListener;

class IPanelVirtualSpeaker {
 public:
  // An empty path changes nothing (TRUE). Otherwise the old image goes and the file is loaded; a file
  // that cannot be loaded throws CxSkinControlsException and leaves no image.
  virtual BOOL SetBarNormalSkin(const std::u16string& path) = 0;
  virtual BOOL SetBarDisableSkin(const std::u16string& path) = 0;
  // Speakers 0-7 and the head (100); FALSE for other indexes. Count only before creation.
  virtual BOOL SetSpeakerImage(int index, const std::u16string& path) = 0;
  virtual BOOL SetSpeakerDisableImage(int index, const std::u16string& path) = 0;
  virtual void SetListener(IPanelVirtualSpeakerListener* listener) = 0;
  // Moves the speaker's image; no clamping, redraw or notification. Other indexes are ignored.
  virtual void SetSpeakerPosition(int index, float angle, float distance) = 0;
  virtual int GetRotateMode() = 0;
  // 0 single speakers are dragged, 1 turning clockwise, 2 counter-clockwise, 3 the set turns with a
  // dragged speaker. 1 and 2 run the rotation thread, 0 and 3 stop it.
  virtual void SetRotateMode(int mode) = 0;

 protected:
  ~IPanelVirtualSpeaker() = default;
};

class CPanelVirtualSpeaker : public CxSkinCtrl, public IPanelVirtualSpeaker {
 public:
  static constexpr int kSpeakers = 8;
  static constexpr int kHead = 100;
  static constexpr int kSubwoofer = 7;
  static constexpr float kRotationStep = 0.035f;
  static constexpr DWORD kRotationPeriodMs = 150;
  static constexpr double kRightAngle = 1.570795;
  static constexpr float kNearest = 0.38f;
  // The speakers' home angles, index order C, L, Lb, Ls, R, Rb, Rs, Sw.
  static const float kHomeAngles[kSpeakers];

  CPanelVirtualSpeaker();
  // Stops the rotation (waiting for the thread to end) before anything it uses goes.
  ~CPanelVirtualSpeaker() override;

  // ---- IxSkinObject ----
  BOOL Create() override;
  // ---- Element creation: throws CxSkinControlsException without a parent ----
  BOOL Create(const RECT& rect, CLayerWnd* parent, UINT id) override;

  // ---- IPanelVirtualSpeaker ----
  BOOL SetBarNormalSkin(const std::u16string& path) override;
  BOOL SetBarDisableSkin(const std::u16string& path) override;
  BOOL SetSpeakerImage(int index, const std::u16string& path) override;
  BOOL SetSpeakerDisableImage(int index, const std::u16string& path) override;
  void SetListener(IPanelVirtualSpeakerListener* listener) override;
  void SetSpeakerPosition(int index, float angle, float distance) override;
  int GetRotateMode() override { return m_nRotateMode.load(); }
  void SetRotateMode(int mode) override;

  virtual BOOL SetSpeakerTooltip(int index, const std::u16string& text);

  // The handler's direct calls: the distance with the angle kept, and a redraw that is skipped in the
  // turning modes while no rotation thread runs.
  void SetSpeakerDistance(int index, float distance);
  void UpdateView();

  // One step of the automatic rotation (nothing in modes 0 and 3), then the listener is told.
  void RotateStep();
  void StopRotation();

  // ---- Element operations ----
  void DestroyChildren() override;
  void Paint(HDC dc, const RECT* updateRect) override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  LRESULT OnMouseLeave() override;
  CLayerWnd* ChildFromPoint(CPoint point) override;
  BOOL NeedsFrameRedraw() override;
  BOOL IsContainer() override { return TRUE; }
  // The hand cursor follows the speakers under the mouse, button held or not.
  BOOL TakesHoverMoves() override { return TRUE; }

  // ---- Geometry of the room (client coordinates) ----
  POINT PointOf(double angle, double distance) const;
  // FALSE (nothing written) while the room has no width.
  BOOL AngleAndDistanceOf(POINT point, double* angle, double* distance) const;

  // ---- State ----
  float GetAngle(int index);
  float GetDistance(int index);
  CBaseObj* GetSpeaker(int index) { return index >= 0 && index < kSpeakers ? &m_speakers[index] : nullptr; }
  CBaseObj* GetHead() { return &m_head; }
  int GetDraggedSpeaker() const { return m_nDragged; }
  BOOL IsRotating() const { return m_hThread != nullptr; }
  DWORD GetRotationThreadId() const { return m_dwThreadId; }
  const RECT& GetRoomRect() const { return m_rcRoom; }
  const RECT& GetBackgroundRect() const { return m_rcBackground; }
  Gdiplus::Bitmap* GetBackgroundImage() const { return m_pBackground; }

 private:
  static DWORD ThreadEntry(LPVOID self);
  void RotationThread();
  void StartRotation();
  void LoadBackground(Gdiplus::Bitmap** place, const std::u16string& path);
  void CreateImageElement(CBaseObj& element, int id, POINT centre, const std::u16string& path,
                          const std::u16string& disabledPath, const std::u16string& tooltip);
  void MoveSpeaker(int index);
  void DragSingle(CPoint point);
  void DragSet(CPoint point);
  void TakeClientRects();
  // The head's and the speakers' tooltips go to the dialog's tooltip.
  void RegisterTooltips();
  void UnregisterTooltips();

  Gdiplus::Bitmap* m_pBackground = nullptr;
  Gdiplus::Bitmap* m_pBackgroundDisabled = nullptr;
  std::u16string m_strHeadImage, m_strHeadDisabledImage, m_strHeadTooltip;
  std::u16string m_strImages[kSpeakers], m_strDisabledImages[kSpeakers], m_strTooltips[kSpeakers];
  CBaseObj m_head;
  CBaseObj m_speakers[kSpeakers];
  float m_fAngles[kSpeakers];
  float m_fDistances[kSpeakers];
  float m_fSnapshot[kSpeakers];
  int m_nDragged = -1;
  std::atomic<int> m_nRotateMode{0};
  RECT m_rcRoom{0, 0, 0, 0};
  RECT m_rcBackground{0, 0, 0, 0};
  IPanelVirtualSpeakerListener* m_pListener = nullptr;
  HANDLE m_hThread = nullptr;
  DWORD m_dwThreadId = 0;
  HANDLE m_hStopEvent = nullptr;
  HANDLE m_hDoneEvent = nullptr;
  std::atomic<bool> m_bStop{false};
  float m_fLastRedrawAngle = 0;
  // Held by the rotation step and by painting, hit tests and drags: they read and write the angles and
  // the image places from two threads.
  CCritSec m_lock;
};
