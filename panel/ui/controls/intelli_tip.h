// The small popup that shows a slider's value beside its thumb. It is an ordinary top-level window, not
// an element, so it may reach beyond the dialog; it hides itself a second after its last show.
#pragma once

#include <string>

#include "platform/mfc/afxwin.h"

// An off-screen DC over a target rectangle, copied to the target when it goes.
class CMemDC : public CDC {
 public:
  CMemDC(CDC* target, const RECT& rect);
  ~CMemDC() override;
  CMemDC(const CMemDC&) = delete;
  CMemDC& operator=(const CMemDC&) = delete;

 private:
  CBitmap m_bitmap;
  CBitmap* m_pOldBitmap = nullptr;
  CDC* m_pTarget;
  RECT m_rect;
};

class CIntelliTip : public CWnd {
 public:
  inline static constexpr UINT_PTR kHideTimer = 2003;

  CIntelliTip() = default;
  ~CIntelliTip() override;

  // Null parent: the desktop window.
  BOOL Create(CWnd* parent);
  void SetText(const std::u16string& text);
  // The popup's top-right corner in screen coordinates.
  void MoveTo(POINT anchor);
  void Show();
  void Hide();

  const std::u16string& GetText() const { return m_strText; }
  SIZE GetSize() const { return m_size; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnPaint();
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnWindowPosChanged(WINDOWPOS* pos);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  // The status-bar font of the non-client metrics, else 15 px at weight 500 in the library's face.
  BOOL GetTipFont(LOGFONTW* font);

  CWnd* m_pParent = nullptr;
  CFont m_font;
  std::u16string m_strText;
  POINT m_anchor{0, 0};
  SIZE m_size{0, 0};
  // The window's own DC, kept from creation to destruction.
  HDC m_hKeptDC = nullptr;
};
