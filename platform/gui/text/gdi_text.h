// GDI text: fonts, TextOutW, DrawTextW and the text measures, drawn by the text engine on DCs.
#pragma once

#include "platform/gui/gdi/gdi.h"
#include "platform/gui/text/text_engine.h"

struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
using LPTEXTMETRICW = TEXTMETRICW*;
using LPSIZE = SIZE*;

inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
inline constexpr BYTE ANSI_CHARSET = 0;
inline constexpr BYTE DEFAULT_CHARSET = 1;

// DrawTextW
inline constexpr UINT DT_TOP = 0x00000000;
inline constexpr UINT DT_LEFT = 0x00000000;
inline constexpr UINT DT_CENTER = 0x00000001;
inline constexpr UINT DT_RIGHT = 0x00000002;
inline constexpr UINT DT_VCENTER = 0x00000004;
inline constexpr UINT DT_BOTTOM = 0x00000008;
inline constexpr UINT DT_WORDBREAK = 0x00000010;
inline constexpr UINT DT_SINGLELINE = 0x00000020;
inline constexpr UINT DT_EXPANDTABS = 0x00000040;
inline constexpr UINT DT_NOCLIP = 0x00000100;
inline constexpr UINT DT_EXTERNALLEADING = 0x00000200;
inline constexpr UINT DT_CALCRECT = 0x00000400;
inline constexpr UINT DT_NOPREFIX = 0x00000800;
inline constexpr UINT DT_END_ELLIPSIS = 0x00008000;

// The font's LOGFONTW: a negative height is the em height, a positive one the cell height (0: 12 px em).
HFONT CreateFontIndirectW(const LOGFONTW* logFont);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR faceName);
// With the DC's font and text colour, the cell's top-left at (x, y); an OPAQUE background mode fills the
// cell with the background colour first.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
// count -1: up to the terminator. Lines are the font's height apart (plus its external leading with
// DT_EXTERNALLEADING); DT_CALCRECT only sets the rectangle's right and bottom. Answers the text height.
int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format);
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);
BOOL GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics);

// The UI languages of the process, MUI_LANGUAGE_NAME names each ended by a NUL and the list by another;
// the first is the language every text is drawn in (its forms of the Han characters, its line breaks).
// The machine draws one process's texts, so the setting is the machine's.
inline constexpr DWORD MUI_LANGUAGE_NAME = 0x8;
BOOL SetProcessPreferredUILanguages(DWORD flags, LPCWSTR languages, ULONG* numLanguagesSet);

namespace sim::text {
// The text engine's font for a LOGFONTW.
FontSpec SpecOf(const LOGFONTW& logFont);
}  // namespace sim::text
