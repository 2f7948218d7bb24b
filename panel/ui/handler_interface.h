// The handler of a markup window and the listener interfaces through which every skin control reports
// the user's actions to it. Controls name themselves by their markup name; a control that needs one
// interface converts the handler pointer to that base.
#pragma once

#include <string>

#include "platform/base/types.h"

class CLayerWnd;

// The listener bases are never deleted through their own pointers: only IHandler's destructor is virtual.
class IxSkinPanelListener {
 public:
  // The new position of the axis a wheel scroll moved.
  virtual void OnPanelScroll(BOOL bVertical, int pos) = 0;

 protected:
  ~IxSkinPanelListener() = default;
};

class IxSkinButtonListener {
 public:
  virtual BOOL OnButtonClick(const std::u16string& name) = 0;
  virtual BOOL OnButtonRClick(const std::u16string& name) = 0;
  virtual BOOL OnButtonDblClick(const std::u16string& name) = 0;

 protected:
  ~IxSkinButtonListener() = default;
};

class IxSkinComboBoxListener {
 public:
  // The item the user chose; a drop list reports to its combo box with an empty name.
  virtual void OnComboBoxSelChange(const std::u16string& name, int index) = 0;

 protected:
  ~IxSkinComboBoxListener() = default;
};

class IxSkinTextBoxListener {
 public:
  virtual BOOL OnTextBoxReturn(const std::u16string& name, const std::u16string& text) = 0;
  virtual BOOL OnTextBoxContextMenu(const std::u16string& name) = 0;
  // On the caret timer's thread: an answer may only post to the window.
  virtual BOOL OnTextBoxCaretTimer(const std::u16string& name) = 0;
  virtual BOOL OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) = 0;

 protected:
  ~IxSkinTextBoxListener() = default;
};

class IxSkinMenuListener {
 public:
  virtual void OnMenuShow(const std::u16string& menuName, BOOL bShow) = 0;
  // The chosen item's id and name, or 0 and an empty name when the menu closed without a choice.
  virtual void OnMenuClosed(const std::u16string& menuName, int itemId, const std::u16string& itemName) = 0;

 protected:
  ~IxSkinMenuListener() = default;
};

class IPanelVirtualSpeakerListener {
 public:
  // One speaker dragged to a new place: its angle in radians and its distance.
  virtual BOOL OnSpeakerMoved(int index, float angle, float distance, BOOL bRedraw) = 0;
  // The eight angles in radians; also from the panel's rotation thread, then with bRedraw FALSE.
  virtual BOOL OnSpeakerAnglesChanged(const float angles[8], BOOL bRedraw) = 0;
  // From the rotation thread after every step: the panel is to be redrawn on the window's thread.
  virtual void OnSpeakerPanelRedraw() = 0;

 protected:
  ~IPanelVirtualSpeakerListener() = default;
};

class IxSkinSliderListener {
 public:
  // The position in the handler's units and the slider's reason code.
  virtual BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) = 0;

 protected:
  ~IxSkinSliderListener() = default;
};

class ISoundPlayListener {
 public:
  virtual void OnSoundPlayStarted(int channel) = 0;
  virtual void OnSoundPlayStopped(int channel) = 0;

 protected:
  ~ISoundPlayListener() = default;
};

class IEventListener {
 protected:
  ~IEventListener() = default;
};

// The logic of one markup window: made by name, bound to the window's root element, told when the
// window is initialised and destroyed, and the listener of every control in it.
class IHandler : public IxSkinPanelListener,
                 public IxSkinButtonListener,
                 public IxSkinComboBoxListener,
                 public IxSkinTextBoxListener,
                 public IxSkinMenuListener,
                 public IPanelVirtualSpeakerListener,
                 public IxSkinSliderListener,
                 public ISoundPlayListener,
                 public IEventListener {
 public:
  virtual std::u16string GetName() = 0;
  // Reads what the window shows from the driver and updates the controls.
  virtual void OnInitialize() = 0;
  // A notification code the main window forwards.
  virtual void OnNotify(int code) = 0;
  virtual void SetWindow(CLayerWnd* window) = 0;
  // The window is going away: timers, workers and tests stop.
  virtual void OnDestroy() = 0;
  // The page stays alive, hidden, while the main window shows another.
  virtual BOOL IsPageKept() = 0;
  virtual void Release() = 0;
  // A value the handler shows differs between the driver and the remembered copy.
  virtual BOOL IsStale() = 0;
  virtual BOOL IsControlVisible(const std::u16string& name) = 0;
  virtual BOOL IsControlEnabled(const std::u16string& name) = 0;
  virtual ~IHandler() = default;
};
