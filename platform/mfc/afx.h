// The application framework's core: objects with run-time classes, strings, exceptions and the
// rectangle, point and size types.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/gui/user_types.h"

#define afx_msg
#define PASCAL

// ---- Run-time classes ----
class CObject;

struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;
  CRuntimeClass* (*m_pfnGetBaseClass)();
  CRuntimeClass* m_pBaseClass() const { return m_pfnGetBaseClass ? m_pfnGetBaseClass() : nullptr; }
  // TRUE for this class or one it derives from.
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

#define RUNTIME_CLASS(class_name) (class_name::GetThisClass())

#define DECLARE_DYNAMIC(class_name)              \
 public:                                         \
  static CRuntimeClass* GetThisClass();          \
  CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                                  \
  CRuntimeClass* class_name::GetThisClass() {                                                           \
    static CRuntimeClass runtimeClass{#class_name, static_cast<int>(sizeof(class_name)), 0xFFFF,         \
                                      &base_class_name::GetThisClass};                                  \
    return &runtimeClass;                                                                               \
  }                                                                                                     \
  CRuntimeClass* class_name::GetRuntimeClass() const { return class_name::GetThisClass(); }

class CObject {
 public:
  virtual ~CObject() = default;
  static CRuntimeClass* GetThisClass();
  virtual CRuntimeClass* GetRuntimeClass() const;
  BOOL IsKindOf(const CRuntimeClass* runtimeClass) const;

 protected:
  CObject() = default;

 private:
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;
};

// ---- Strings (UTF-16) ----
class CString {
 public:
  CString() = default;
  CString(LPCWSTR text) : text_(text ? text : u"") {}  // NOLINT: converts as the framework's does
  CString(LPCWSTR text, int length) : text_(text, static_cast<size_t>(length)) {}
  CString(const std::u16string& text) : text_(text) {}  // NOLINT
  CString(WCHAR c, int repeat = 1) : text_(static_cast<size_t>(repeat), c) {}

  int GetLength() const { return static_cast<int>(text_.size()); }
  BOOL IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  operator LPCWSTR() const { return text_.c_str(); }  // NOLINT
  LPCWSTR GetString() const { return text_.c_str(); }
  const std::u16string& Str() const { return text_; }
  WCHAR GetAt(int index) const { return text_.at(static_cast<size_t>(index)); }
  WCHAR operator[](int index) const { return GetAt(index); }
  void SetAt(int index, WCHAR c) { text_.at(static_cast<size_t>(index)) = c; }

  CString& operator=(LPCWSTR text) {
    text_ = text ? text : u"";
    return *this;
  }
  CString& operator+=(const CString& other) {
    text_ += other.text_;
    return *this;
  }
  CString& operator+=(LPCWSTR text) {
    if (text) text_ += text;
    return *this;
  }
  CString& operator+=(WCHAR c) {
    text_ += c;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.text_ + b.text_); }
  friend CString operator+(const CString& a, LPCWSTR b) { return a + CString(b); }
  friend CString operator+(LPCWSTR a, const CString& b) { return CString(a) + b; }

  // Code-unit comparisons; NoCase upper-cases as the system's case table does.
  int Compare(LPCWSTR other) const;
  int CompareNoCase(LPCWSTR other) const;
  friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
  friend bool operator==(const CString& a, LPCWSTR b) { return a.Compare(b) == 0; }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, LPCWSTR b) { return !(a == b); }
  friend bool operator<(const CString& a, const CString& b) { return a.text_ < b.text_; }

  // printf-style, as the system's wide formatting reads it (%s a wide string).
  void Format(LPCWSTR format, ...);
  void FormatV(LPCWSTR format, va_list args);
  CString& MakeUpper();
  CString& MakeLower();
  // -1 when absent.
  int Find(WCHAR c, int start = 0) const;
  int Find(LPCWSTR sub, int start = 0) const;
  int ReverseFind(WCHAR c) const;
  CString Left(int count) const;
  CString Right(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString& Trim();
  int Replace(LPCWSTR old, LPCWSTR replacement);

  // A writable buffer of at least `minLength` characters (and the terminator); ReleaseBuffer takes the
  // length given, or up to the first NUL for -1.
  LPWSTR GetBuffer(int minLength = 0);
  LPWSTR GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);

 private:
  std::u16string text_;
};

// ---- Geometry ----
class CPoint : public POINT {
 public:
  CPoint() : POINT{0, 0} {}
  CPoint(int x, int y) : POINT{x, y} {}
  CPoint(POINT p) : POINT(p) {}  // NOLINT
  explicit CPoint(LPARAM packed) : POINT{GET_X_LPARAM(packed), GET_Y_LPARAM(packed)} {}
  void Offset(int dx, int dy) { x += dx, y += dy; }
  bool operator==(const POINT& p) const { return x == p.x && y == p.y; }
  bool operator!=(const POINT& p) const { return !(*this == p); }
  CPoint operator+(const POINT& p) const { return CPoint(x + p.x, y + p.y); }
  CPoint operator-(const POINT& p) const { return CPoint(x - p.x, y - p.y); }
};

class CSize : public SIZE {
 public:
  CSize() : SIZE{0, 0} {}
  CSize(int cx, int cy) : SIZE{cx, cy} {}
  CSize(SIZE s) : SIZE(s) {}  // NOLINT
  bool operator==(const SIZE& s) const { return cx == s.cx && cy == s.cy; }
  bool operator!=(const SIZE& s) const { return !(*this == s); }
};

class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  CRect(const RECT& r) : RECT(r) {}  // NOLINT
  CRect(POINT topLeft, SIZE size) : RECT{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy} {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
  BOOL IsRectEmpty() const { return right <= left || bottom <= top; }
  BOOL PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  void SetRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
  void SetRectEmpty() { SetRect(0, 0, 0, 0); }
  void OffsetRect(int dx, int dy) { left += dx, right += dx, top += dy, bottom += dy; }
  void OffsetRect(POINT p) { OffsetRect(p.x, p.y); }
  void DeflateRect(int dx, int dy) { left += dx, right -= dx, top += dy, bottom -= dy; }
  void InflateRect(int dx, int dy) { DeflateRect(-dx, -dy); }
  operator LPRECT() { return this; }              // NOLINT
  operator LPCRECT() const { return this; }       // NOLINT
  bool operator==(const RECT& r) const { return left == r.left && top == r.top && right == r.right && bottom == r.bottom; }
  bool operator!=(const RECT& r) const { return !(*this == r); }
};

// ---- Exceptions ----
// The prompt the framework shows for a fault whose own text it cannot get.
inline constexpr UINT AFX_IDP_INTERNAL_FAILURE = 0xF108;

// Thrown by pointer (`throw new CException`, freed with Delete) or by value. Delete frees only an
// object made with new that asks to be freed.
class CException : public CObject {
  DECLARE_DYNAMIC(CException)

 public:
  explicit CException(BOOL autoDelete = TRUE);
  CException(const CException& other);
  // The text of the fault; FALSE when there is none.
  virtual BOOL GetErrorMessage(LPWSTR error, UINT maxError, UINT* helpContext = nullptr) const;
  // A message box with the text (MB_OK and the stop icon by default); without one, the prompt
  // `messageId` names (a built-in text for AFX_IDP_INTERNAL_FAILURE).
  virtual int ReportError(UINT type = 0x00000010, UINT messageId = 0) const;
  void Delete();

  static void* operator new(size_t size);
  static void operator delete(void* block);

 protected:
  BOOL m_bAutoDelete;

 private:
  bool heap_ = false;
};

// An exception that carries its text.
class CSimpleException : public CException {
  DECLARE_DYNAMIC(CSimpleException)

 public:
  explicit CSimpleException(LPCWSTR message = nullptr, BOOL autoDelete = TRUE)
      : CException(autoDelete), message_(message) {}
  BOOL GetErrorMessage(LPWSTR error, UINT maxError, UINT* helpContext = nullptr) const override;

 private:
  CString message_;
};
