/*
 * Draws a rectangle, ellipse or triangle in one colour, as an outline or with a gradient, and owns
 * the gradient's stops. The stops are kept in rising order of offset, so Paint can turn each
 * neighbouring pair into one band with its own brush. The start and end points only decide whether
 * the bands run down or across.
 */
#include "panel/ui/controls/skin_shape.h"

#include <algorithm>
#include <cstdlib>

#include "panel/ui/layout_record.h"
#include "platform/gui/gdiplus/gdiplus.h"

using namespace Gdiplus;

CxSkinShape::~CxSkinShape() {
  for (CGradientStop* stop : m_stops) delete stop;
  m_stops.clear();
}

void CxSkinShape::SetGradientStartPoint(double x, double y) {
  m_ptStart = POINT{static_cast<LONG>(m_layout.width * x), static_cast<LONG>(m_layout.height * y)};
}

void CxSkinShape::SetGradientEndPoint(double x, double y) {
  m_ptEnd = POINT{static_cast<LONG>(m_layout.width * x), static_cast<LONG>(m_layout.height * y)};
}

int CxSkinShape::AddGradientStop(double offset, DWORD argb) {
  // Strictly rising offsets keep every band wider than nothing: after 0 and 0.5, another 0.5 is
  // refused.
  for (const CGradientStop* stop : m_stops)
    if (!(offset > stop->m_dOffset)) return 0;
  auto* stop = new CGradientStop;
  stop->m_dOffset = offset;
  stop->m_crColor = argb;
  m_stops.push_back(stop);
  return 1;
}

void CxSkinShape::SetGradientCenter(double x) {
  if (m_stops.size() != 3) return;
  // A centre of 0.8 gives 0.4, 0.8 and 1.0, the last one cut from 1.2.
  m_stops[0]->m_dOffset = std::max(0.0, x - 0.4);
  m_stops[1]->m_dOffset = x;
  m_stops[2]->m_dOffset = std::min(1.0, x + 0.4);
}

void CxSkinShape::FillShape(Graphics* graphics, const Brush* brush, const RectF& rect) {
  if (m_nType == kEllipse) {
    graphics->FillEllipse(brush, rect);
  } else if (m_nType == kTriangle) {
    const PointF points[3] = {PointF(rect.X + rect.Width * 0.5f, rect.Y), PointF(rect.X + rect.Width, rect.Y + rect.Height),
                              PointF(rect.X, rect.Y + rect.Height)};
    GraphicsPath path;
    path.AddPolygon(points, 3);
    Region region(&path);
    graphics->FillRegion(brush, &region);
  } else {
    graphics->FillRectangle(brush, rect);
  }
}

void CxSkinShape::Paint(HDC dc, const RECT*) {
  layout_record::NotePlace();
  Graphics graphics(dc);
  ApplyTransform(&graphics);
  // Two pixels short of the layout, so that the outline's 2-pixel pen, centred on the edge, stays
  // inside at the right and bottom.
  const RectF box(0, 0, static_cast<REAL>(m_layout.width - 2), static_cast<REAL>(m_layout.height - 2));
  const double W = box.Width, H = box.Height;
  if (m_nFill == kFillGradient) {
    Region saved;
    graphics.GetClip(&saved);
    // Points less than two pixels apart in x mean bands that run down, as do two points never set.
    const bool vertical = std::abs(m_ptStart.x - m_ptEnd.x) < 2;
    // Nothing is filled before the first stop or after the last, and fewer than two stops draw
    // nothing.
    for (size_t i = 1; i < m_stops.size(); ++i) {
      const double from = m_stops[i - 1]->m_dOffset, to = m_stops[i]->m_dOffset;
      RectF band = vertical ? RectF(0, static_cast<REAL>(H * from), static_cast<REAL>(W), static_cast<REAL>(H * to - H * from))
                            : RectF(static_cast<REAL>(W * from), 0, static_cast<REAL>(W * to - W * from), static_cast<REAL>(H));
      // Replaces the previous band's clip; intersecting with it would leave nothing to draw.
      graphics.SetClip(band, CombineModeReplace);
      RectF brushRect = band;
      // A tiled brush starts over at its own edge. One pixel more at either end keeps that seam,
      // with the wrong colour, out of the band.
      if (vertical) {
        brushRect.Y -= 1;
        brushRect.Height += 2;
      } else {
        brushRect.X -= 1;
        brushRect.Width += 2;
      }
      LinearGradientBrush brush(brushRect, Color(m_stops[i - 1]->m_crColor), Color(m_stops[i]->m_crColor),
                                vertical ? LinearGradientModeVertical : LinearGradientModeHorizontal);
      brush.SetWrapMode(WrapModeTile);
      // The whole shape is filled each time and the clip cuts out the band, so an ellipse keeps
      // its outline across bands.
      FillShape(&graphics, &brush, box);
    }
    graphics.SetClip(&saved, CombineModeReplace);
  } else if (m_nFill == kFillSolid) {
    SolidBrush brush{Color(m_crColor)};
    FillShape(&graphics, &brush, box);
  } else {
    Pen pen(Color(m_crColor), 2.0f, UnitWorld);
    if (m_nType == kEllipse) {
      graphics.DrawEllipse(&pen, box);
    } else if (m_nType == kTriangle) {
      const Point points[3] = {Point(static_cast<INT>(W * 0.5), 0), Point(static_cast<INT>(W), static_cast<INT>(H)),
                               Point(0, static_cast<INT>(H))};
      graphics.DrawPolygon(&pen, points, 3);
    } else {
      graphics.DrawRectangle(&pen, box);
    }
  }
  graphics.ResetTransform();
}
