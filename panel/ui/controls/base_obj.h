// A light image element of the tree: up to four state images and a content picture, placed by its
// centre. Its owner draws it explicitly with Draw; the element base's hit test and position use its
// centre-based rectangle. The speaker panel uses one per speaker and one for the listener's head.
#pragma once

#include <string>

#include "panel/ui/window/layer_wnd.h"

namespace Gdiplus {
class Bitmap;
class Graphics;
}  // namespace Gdiplus

class CBaseObj : public CLayerWnd {
 public:
  CBaseObj() = default;
  ~CBaseObj() override;

  RECT GetRect() override { return m_rcObj; }

  // FALSE (nothing changes) when the normal path is empty or "Null". Throws CxSkinControlsException
  // for an image that cannot be loaded; the images loaded before it stay.
  BOOL setSkinImages(const std::u16string& normal, const std::u16string& image1, const std::u16string& image2,
                     const std::u16string& image3, const std::u16string& content, POINT contentOffset);
  void Place(CLayerWnd* parent, int id, POINT centre);
  void SetCentre(POINT centre);
  POINT GetCentre() const { return m_ptCentre; }
  int GetObjId() const { return m_nObjId; }
  void SetShown(BOOL shown) { m_bShown = shown; }
  BOOL IsShown() const { return m_bShown; }
  void SetState(int state) {
    if (state != m_nState) m_nState = state;
  }
  int GetState() const { return m_nState; }
  BOOL HitTestIcon(POINT point);
  void Draw(Gdiplus::Graphics* graphics);
  // Stored for the host dialog's tooltip window; nothing for an empty text.
  void SetTooltipText(const std::u16string& text);
  const std::u16string& GetTooltipText() const { return m_strTooltip; }

  Gdiplus::Bitmap* GetStateImage(int index) const { return index >= 0 && index < 4 ? m_pImages[index] : nullptr; }
  Gdiplus::Bitmap* GetContentImage() const { return m_pContent; }
  const std::u16string& GetImagePath(int index) const { return m_strPaths[index]; }

 private:
  void ReleaseImages();
  void UpdateRect();

  int m_nObjId = 0;
  BOOL m_bShown = FALSE;
  int m_nState = 0;
  Gdiplus::Bitmap* m_pImages[4] = {nullptr, nullptr, nullptr, nullptr};
  std::u16string m_strPaths[4];
  Gdiplus::Bitmap* m_pContent = nullptr;
  std::u16string m_strContentPath;
  POINT m_ptContentOffset{-1, -1};
  POINT m_ptCentre{-1, -1};
  int m_nWidth = 0;
  int m_nHeight = 0;
  RECT m_rcObj{0, 0, 0, 0};
  std::u16string m_strTooltip;
};
