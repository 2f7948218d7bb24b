// The markup element base with the attributes every control understands, the element of a file's root
// built onto a dialog (a window) and the element of "Canvas" and "Panel" and of a root built onto a
// panel (a canvas). Elements live while a file is built; their controls stay in the window.
#pragma once

#include <string>
#include <vector>

#include "panel/ui/markup/rvl_object.h"

class CxSkinCtrl;
class CxSkinDialog;
class CxSkinPanel;

class CRvlObject : public IRvlObject {
 public:
  // The control is not owned: it belongs to the control tree of its window.
  explicit CRvlObject(IxSkinObject* control = nullptr) : m_pControl(control) {}

  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;
  void CreateControl() override;
  void OnMarkupLoaded() override;
  std::u16string GetType() override;
  void SetControlId(int id) override;
  void SetParent(IRvlObject* parent) override;
  IxSkinObject* GetControl() override { return m_pControl; }
  IRvlObject* GetParent() override { return m_pParent; }
  void GetSize(int& width, int& height) override {
    width = m_nWidth;
    height = m_nHeight;
  }
  void Release() override;
  void NewControl() override {}

  const std::vector<IRvlObject*>& GetChildren() const { return m_children; }

  // The system cursor a markup cursor name selects (the arrow for an unknown one); 301, the library's
  // own transparent cursor, for "None".
  static UINT CursorIdOf(const std::u16string& name, BOOL* system);

 protected:
  virtual ~CRvlObject();
  CxSkinCtrl* SkinCtrl();
  // Records the parent and joins its children without attaching a control (for elements that have none).
  void JoinParent(IRvlObject* parent);

  std::vector<IRvlObject*> m_children;
  IRvlObject* m_pParent = nullptr;
  IxSkinObject* m_pControl = nullptr;
  int m_nWidth = 0;
  int m_nHeight = 0;

 private:
  void RemoveChild(IRvlObject* child);
};

// The root of a file built onto an existing skinned dialog; never makes a control.
class CRvlWindow : public CRvlObject {
 public:
  // Null when the host is not a skinned dialog; the caller releases it after the build.
  static CRvlWindow* CreateInstance(IxSkinObject* host);
  explicit CRvlWindow(CxSkinDialog* dialog);

  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;

 private:
  CxSkinDialog* m_pDialog;
};

// "Canvas" and "Panel": a new panel; over an existing panel (a file's root built into it) none is made.
class CRvlCanvas : public CRvlObject {
 public:
  // Null without a parent element; the caller releases it after the build.
  static CRvlCanvas* CreateInstance(IRvlObject* parent);
  // Makes a new panel.
  CRvlCanvas();
  // Takes an existing control.
  explicit CRvlCanvas(IxSkinObject* control) : CRvlObject(control) {}

  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;

 private:
  BOOL ApplyCanvasAttribute(const std::u16string& name, const std::u16string& value);
};

// The stretch mode a markup "Stretch" value names; `current` for any other value.
int StretchModeOf(const std::u16string& value, int current);

// The makers of the element factory's rows and roots.
IRvlObject* MakeCanvasElement();
IRvlObject* MakeWindowRoot(IxSkinObject* host);
IRvlObject* MakeCanvasRoot(IxSkinObject* host);
