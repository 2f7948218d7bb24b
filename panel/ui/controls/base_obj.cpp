/*
 * Loads, places and draws an icon made of state images and an optional content picture.
 * setSkinImages takes ownership of the loaded bitmaps and lets the normal image fix the size. The
 * rectangle is derived from that size and the centre, so a change of either goes through
 * UpdateRect, and drawing and hit testing both work from the result. State 2 is special: it takes
 * no hits and its content is drawn in grey.
 */
#include "panel/ui/controls/base_obj.h"

#include "panel/ui/draw_helpers.h"
#include "panel/ui/layout_record.h"
#include "panel/ui/controls/skin_exception.h"
#include "platform/gui/gdiplus/gdiplus.h"

using namespace Gdiplus;

namespace {

// The comparison is exact, so "null" in small letters would count as a real path.
bool Present(const std::u16string& path) { return !path.empty() && path != u"Null"; }

}  // namespace

CBaseObj::~CBaseObj() { ReleaseImages(); }

// The pointers are cleared as well as deleted, because this runs before each reload and again in
// the destructor.
void CBaseObj::ReleaseImages() {
  for (Bitmap*& image : m_pImages) {
    delete image;
    image = nullptr;
  }
  delete m_pContent;
  m_pContent = nullptr;
}

BOOL CBaseObj::setSkinImages(const std::u16string& normal, const std::u16string& image1, const std::u16string& image2,
                             const std::u16string& image3, const std::u16string& content, POINT contentOffset) {
  if (!Present(normal)) return FALSE;
  m_strPaths[0] = normal;
  m_strPaths[1] = image1;
  m_strPaths[2] = image2;
  m_strPaths[3] = image3;
  m_strContentPath = content;
  m_ptContentOffset = contentOffset;
  // The old images go before the new ones load. If a state image then fails, the new paths are
  // already stored, while the size and rectangle are still those of the previous set.
  ReleaseImages();
  m_pImages[0] = LoadBitmapFromFile(normal.c_str());
  if (!m_pImages[0])
    throw CxSkinControlsException::Formatted(u"CBaseObj::setSkinImages: failed to load normal image (%s)!",
                                             normal.c_str());
  for (int i = 1; i < 4; ++i) {
    if (!Present(m_strPaths[i])) continue;
    m_pImages[i] = LoadBitmapFromFile(m_strPaths[i].c_str());
    if (!m_pImages[i])
      throw CxSkinControlsException::Formatted(u"CBaseObj::setSkinImages: failed to load image(%d) (%s)!", i,
                                               m_strPaths[i].c_str());
  }
  // The other state images may differ in size; they are stretched into the rectangle of the normal
  // one.
  m_nWidth = static_cast<int>(m_pImages[0]->GetWidth());
  m_nHeight = static_cast<int>(m_pImages[0]->GetHeight());
  // An icon without a centre yet gets half its size, which puts its top left corner at 0, 0.
  if (m_ptCentre.x < 0 || m_ptCentre.y < 0) m_ptCentre = POINT{m_nWidth / 2, m_nHeight / 2};
  if (Present(content)) {
    m_pContent = LoadBitmapFromFile(content.c_str());
    if (!m_pContent) throw CxSkinControlsException(content);
  }
  // Needed even when the centre stays the same, since the new image may have another size.
  UpdateRect();
  return TRUE;
}

void CBaseObj::Place(CLayerWnd* parent, int id, POINT centre) {
  // An icon starts hidden, so until it is placed or shown it is neither drawn nor hit.
  m_bShown = TRUE;
  m_nObjId = id;
  SetCentre(centre);
  m_pParent = parent;
}

void CBaseObj::SetCentre(POINT centre) {
  if (centre.x == m_ptCentre.x && centre.y == m_ptCentre.y) return;
  m_ptCentre = centre;
  UpdateRect();
}

// Right and bottom are counted from left and top, so an odd size loses no pixel: width 41 at
// centre 100 gives left 80 and right 121.
void CBaseObj::UpdateRect() {
  m_rcObj.left = m_ptCentre.x - m_nWidth / 2;
  m_rcObj.right = m_rcObj.left + m_nWidth;
  m_rcObj.top = m_ptCentre.y - m_nHeight / 2;
  m_rcObj.bottom = m_rcObj.top + m_nHeight;
  // The element's own rectangle is the icon's, so that what finds it by rectangle (its tooltip) meets it
  // where it is drawn.
  m_rect = m_rcObj;
}

BOOL CBaseObj::HitTestIcon(POINT point) {
  if (!m_bShown || m_nState == 2) return FALSE;
  // Left and top belong to the icon, right and bottom do not: with 80 to 121, x = 120 hits and x =
  // 121 misses.
  return point.x >= m_rcObj.left && point.x < m_rcObj.right && point.y >= m_rcObj.top && point.y < m_rcObj.bottom;
}

void CBaseObj::Draw(Graphics* graphics) {
  if (!graphics || !m_bShown) return;
  // A state outside 0 to 3, or one without an image, falls back to the normal image.
  Bitmap* image = (m_nState >= 0 && m_nState < 4 && m_pImages[m_nState]) ? m_pImages[m_nState] : m_pImages[0];
  if (image) {
    DrawImageStretched(graphics, image, m_rcObj, kStretchFill, 0, m_nState == 2);
    layout_record::NoteImage(image, m_rcObj, layout_record::Kind::Picture);
  }
  if (!m_pContent) return;
  const int width = static_cast<int>(m_pContent->GetWidth());
  const int height = static_cast<int>(m_pContent->GetHeight());
  // A negative offset centres the content on that axis alone: 16 wide in an icon of 40 starts 12
  // from the left edge. An offset of 0 or more counts from the edge.
  const int x = m_ptContentOffset.x < 0 ? m_rcObj.left + ((m_rcObj.right - m_rcObj.left) - width) / 2
                                        : m_rcObj.left + m_ptContentOffset.x;
  const int y = m_ptContentOffset.y < 0 ? m_rcObj.top + ((m_rcObj.bottom - m_rcObj.top) - height) / 2
                                        : m_rcObj.top + m_ptContentOffset.y;
  if (m_nState != 2) {
    graphics->DrawImage(m_pContent, x, y, width, height);
    return;
  }
  ColorMatrix grey = GreyByLuminance(1.0f);
  ImageAttributes attributes;
  attributes.SetColorMatrix(&grey, ColorMatrixFlagsDefault, ColorAdjustTypeBitmap);
  graphics->DrawImage(m_pContent, Rect(x, y, width, height), 0, 0, width, height, UnitPixel, &attributes);
}

void CBaseObj::SetTooltipText(const std::u16string& text) {
  // An empty text keeps the earlier tooltip and does not clear it.
  if (text.empty()) return;
  m_strTooltip = text;
}
