// One row of a skinned popup menu: id, name, text, menu flags, a title column for the check mark, a
// content icon per state, an optional submenu and the Normal and Over text styles. Not an element: the
// menu places, measures, draws and hit-tests it.
#pragma once

#include <memory>
#include <string>

#include "panel/ui/controls/skin_ctrl.h"

namespace Gdiplus {
class Bitmap;
class Font;
}  // namespace Gdiplus

class CxSkinMenu;

class IxSkinMenuItem {
 public:
  virtual void SetFlags(UINT flags) = 0;
  virtual void SetName(const std::u16string& name) = 0;
  virtual void SetText(const std::u16string& text) = 0;
  virtual void SetHeight(int height) = 0;
  virtual void SetTitleWidth(int width) = 0;
  virtual void SetSkipTitleDrawing(BOOL skip) = 0;
  virtual void SetDrawTextContent(BOOL draw) = 0;
  virtual void SetEffect(int effect) = 0;
  // state 0 Normal, 1 Over.
  virtual void SetStateBackColor(int state, DWORD argb) = 0;
  virtual void SetStateTextColor(int state, DWORD argb) = 0;
  virtual void SetStateFontName(int state, const std::u16string& name) = 0;
  virtual void SetStateFontBold(int state, BOOL bold) = 0;
  virtual void SetStateFontHeight(int state, int points) = 0;
  // The image setters do nothing for an empty path and throw CxSkinControlsException for a file that
  // cannot be loaded.
  virtual void SetItemContentImage(int state, const std::u16string& path) = 0;
  virtual void SetItemBackgroundImage(int state, const std::u16string& path) = 0;
  virtual void SetIconImage(const std::u16string& path) = 0;
  virtual void SetCheckImage(const std::u16string& path) = 0;
  virtual void SetSubMenuImage(const std::u16string& path) = 0;
  virtual void SetSeparatorImage(const std::u16string& path) = 0;
  // Owned from now on; it reports to the handler of the menu holding this item.
  virtual void SetSubMenu(CxSkinMenu* menu) = 0;
  // The width the item needs; a null DC measures on the desktop's.
  virtual int Measure(HDC dc) = 0;
  virtual void Draw(HDC dc, BOOL hover) = 0;
  virtual void SetRect(POINT pos, SIZE size) = 0;
  virtual int GetHeight() = 0;
  virtual void GetRect(RECT* rect) = 0;
  virtual std::u16string GetText() = 0;
  virtual int GetId() = 0;
  virtual std::u16string GetName() = 0;
  virtual CxSkinMenu* GetSubMenu() = 0;
  // FALSE for a separator, a grayed or disabled item and a height <= 0.
  virtual BOOL HitTest(POINT point) = 0;
  // The same test, which also sets or clears the hover mark.
  virtual BOOL HitTestHover(POINT point) = 0;
  virtual BOOL IsTextTruncated() = 0;
  // The glow layer of the colour-masking effect.
  virtual void DrawHighlight(HDC dc) = 0;
  virtual void SetLightColor(DWORD argb) = 0;

 protected:
  ~IxSkinMenuItem() = default;
};

class CxSkinMenuItem : public CxSkinObject, public IxSkinMenuItem {
 public:
  // Menu flags.
  static constexpr UINT kGrayed = 0x1;
  static constexpr UINT kDisabled = 0x2;
  static constexpr UINT kChecked = 0x8;
  static constexpr UINT kSeparator = 0x800;
  // Hover effects.
  static constexpr int kEffectNone = 0;
  static constexpr int kEffectImage = 1;
  static constexpr int kEffectFill = 2;
  static constexpr int kEffectGlow = 3;

  CxSkinMenuItem();
  ~CxSkinMenuItem() override;

  // ---- IxSkinObject ----
  BOOL Create() override { return TRUE; }
  std::u16string GetType() override { return u"SkinMenuItem"; }
  void SetId(int id) override { m_nId = id; }
  // The owner is the markup parent's control; the menu sets the holding menu itself (AddItem).
  void SetParentObject(IxSkinObject*) override {}
  void SetParentSkinObject(CxSkinObject* parent) { m_pParentObject = parent; }
  CxSkinObject* GetParentSkinObject() const { return m_pParentObject; }

  // ---- IxSkinMenuItem ----
  void SetFlags(UINT flags) override { m_nFlags = flags; }
  void SetName(const std::u16string& name) override { m_strName = name; }
  void SetText(const std::u16string& text) override { m_strText = text; }
  void SetHeight(int height) override { m_nHeight = height; }
  void SetTitleWidth(int width) override { m_nTitleWidth = width; }
  void SetSkipTitleDrawing(BOOL skip) override { m_bSkipTitle = skip; }
  void SetDrawTextContent(BOOL draw) override { m_bDrawText = draw; }
  void SetEffect(int effect) override { m_nEffect = effect; }
  void SetStateBackColor(int state, DWORD argb) override;
  void SetStateTextColor(int state, DWORD argb) override;
  void SetStateFontName(int state, const std::u16string& name) override;
  void SetStateFontBold(int state, BOOL bold) override;
  void SetStateFontHeight(int state, int points) override;
  void SetItemContentImage(int state, const std::u16string& path) override;
  void SetItemBackgroundImage(int state, const std::u16string& path) override;
  void SetIconImage(const std::u16string& path) override { LoadImage(kIcon, path); }
  void SetCheckImage(const std::u16string& path) override { LoadImage(kCheck, path); }
  void SetSubMenuImage(const std::u16string& path) override { LoadImage(kSubMenuArrow, path); }
  void SetSeparatorImage(const std::u16string& path) override { LoadImage(kSeparatorImage, path); }
  void SetSubMenu(CxSkinMenu* menu) override;
  int Measure(HDC dc) override;
  void Draw(HDC dc, BOOL hover) override;
  void SetRect(POINT pos, SIZE size) override {
    m_pos = pos;
    m_size = size;
  }
  int GetHeight() override;
  void GetRect(RECT* rect) override;
  std::u16string GetText() override { return (m_nFlags & kSeparator) ? std::u16string() : m_strText; }
  int GetId() override { return m_nFlags == kSeparator ? 0 : m_nId; }
  std::u16string GetName() override { return m_strName; }
  CxSkinMenu* GetSubMenu() override { return m_pSubMenu; }
  BOOL HitTest(POINT point) override;
  BOOL HitTestHover(POINT point) override;
  BOOL IsTextTruncated() override { return m_bTruncated; }
  void DrawHighlight(HDC dc) override;
  void SetLightColor(DWORD argb) override { m_crLight = argb; }

  // ---- What the menu and tests read ----
  UINT GetFlags() const { return m_nFlags; }
  int GetEffect() const { return m_nEffect; }
  int GetTitleWidth() const { return m_nTitleWidth; }
  BOOL GetHoverMark() const { return m_bHover; }
  DWORD GetLightColor() const { return m_crLight; }
  BOOL GetSkipTitleDrawing() const { return m_bSkipTitle; }
  BOOL GetDrawTextContent() const { return m_bDrawText; }
  struct State {
    std::u16string fontName;
    BOOL bold = FALSE;
    int fontHeight = 10;
    DWORD textColour = 0xFF000000;
    DWORD backColour = 0xFF000000;
    std::unique_ptr<Gdiplus::Font> font;
    std::unique_ptr<Gdiplus::Bitmap> content;
    std::unique_ptr<Gdiplus::Bitmap> background;
  };
  const State& GetState(int state) const { return m_state[state ? 1 : 0]; }

 private:
  enum ImageSlot { kSeparatorImage = 0, kHoverImage = 1, kIcon = 2, kCheck = 3, kSubMenuArrow = 4 };
  void LoadImage(ImageSlot slot, const std::u16string& path);
  static std::unique_ptr<Gdiplus::Font> MakeFont(const State& state);
  void EnsureFonts();
  BOOL Disabled() const { return (m_nFlags & (kGrayed | kDisabled)) ? TRUE : FALSE; }
  Gdiplus::Bitmap* ContentImage(BOOL hover) const;

  POINT m_pos{0, 0};
  SIZE m_size{0, 0};
  BOOL m_bHover = FALSE;
  BOOL m_bTruncated = FALSE;
  int m_nEffect = kEffectNone;
  int m_nId = 0;
  std::u16string m_strName;
  UINT m_nFlags = 0;
  std::u16string m_strText;
  int m_nHeight = 24;
  int m_nTitleWidth = 24;
  BOOL m_bSkipTitle = FALSE;
  BOOL m_bDrawText = TRUE;
  State m_state[2];
  std::unique_ptr<Gdiplus::Bitmap> m_images[5];
  CxSkinMenu* m_pSubMenu = nullptr;
  CxSkinObject* m_pParentObject = nullptr;
  DWORD m_crLight = 0x3C288CF0;
  // One layer of the glow, and the look it was drawn for.
  struct GlowKey {
    int w = 0, h = 0;
    std::u16string text, family;
    int size = 0;
    DWORD colour = 0;
    Gdiplus::Bitmap* content = nullptr;
    BOOL drawText = FALSE;
    int titleWidth = 0;
    bool operator==(const GlowKey&) const = default;
  };
  GlowKey m_glowKey;
  std::unique_ptr<Gdiplus::Bitmap> m_pGlow;
};
