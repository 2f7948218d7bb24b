// A vector shape (rectangle, ellipse or triangle) filled with one colour, with a banded linear gradient
// or outlined. Effect pages move the middle stop of a three-stop gradient to show a level.
#pragma once

#include <vector>

#include "panel/ui/controls/skin_ctrl.h"

namespace Gdiplus {
class Brush;
class Graphics;
class RectF;
}  // namespace Gdiplus

class CGradientStop : public CObject {
 public:
  double m_dOffset = 0;
  DWORD m_crColor = 0xFFFFFFFF;
};

class IxSkinShape {
 public:
  virtual void SetType(int type) = 0;
  virtual void SetFill(int fill) = 0;
  virtual void SetColor(DWORD argb) = 0;
  // Fractions of the layout size at the time of the call.
  virtual void SetGradientStartPoint(double x, double y) = 0;
  virtual void SetGradientEndPoint(double x, double y) = 0;
  // 1 when appended; 0 when the offset is not beyond every stop's.
  virtual int AddGradientStop(double offset, DWORD argb) = 0;

 protected:
  ~IxSkinShape() = default;
};

class CxSkinShape : public CxSkinCtrl, public virtual IxSkinShape {
 public:
  static constexpr int kRectangle = 0, kEllipse = 1, kTriangle = 2;
  static constexpr int kFillSolid = 1, kFillGradient = 2;

  CxSkinShape() = default;
  ~CxSkinShape() override;

  void SetType(int type) override { m_nType = type; }
  void SetFill(int fill) override { m_nFill = fill; }
  void SetColor(DWORD argb) override { m_crColor = argb; }
  void SetGradientStartPoint(double x, double y) override;
  void SetGradientEndPoint(double x, double y) override;
  int AddGradientStop(double offset, DWORD argb) override;

  // Only on exactly three stops: x - 0.4, x, x + 0.4 within 0 to 1. No repaint.
  void SetGradientCenter(double x);

  void Paint(HDC dc, const RECT* updateRect) override;

  const std::vector<CGradientStop*>& GetStops() const { return m_stops; }
  POINT GetGradientStart() const { return m_ptStart; }
  POINT GetGradientEnd() const { return m_ptEnd; }

 private:
  void FillShape(Gdiplus::Graphics* graphics, const Gdiplus::Brush* brush, const Gdiplus::RectF& rect);

  int m_nType = kRectangle;
  int m_nFill = kFillSolid;
  DWORD m_crColor = 0;
  POINT m_ptStart{0, 0};
  POINT m_ptEnd{0, 0};
  std::vector<CGradientStop*> m_stops;
};
