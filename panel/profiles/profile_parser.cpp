/*
 * Turns an XML file into a tree of elements that the listener creates, and writes such a tree back
 * as UTF-8 text. Both read calls go through ReadDocument, which reports a failure to the listener
 * and returns null; Parse then hands the tree to the listener, while ParseToRegistry writes its
 * values to the registry and releases it. For Save, AppendTree collects the text in output_ and
 * WriteReplacing puts it in place of the target file.
 */
#include "panel/profiles/profile_parser.h"

#include <new>
#include <utility>
#include <vector>

#include "panel/ui/markup/xml_reader.h"
#include "platform/base/format.h"
#include "platform/win32/code_pages.h"
#include "platform/win32/crt_numbers.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/registry.h"

namespace {

constexpr ACCESS_MASK kOpenAccess = KEY_READ | KEY_WRITE;
constexpr ACCESS_MASK kCreateAccess = KEY_READ | KEY_WRITE | KEY_WOW64_64KEY;

// Data made only of tabs, line feeds and carriage returns is layout, not text; blanks are text.
bool HoldsText(const WCHAR* data) {
  for (; *data; ++data) {
    if (*data != u'\t' && *data != u'\n' && *data != u'\r') return true;
  }
  // An empty string ends here too, so ReadDocument does not call SetText for an element without
  // content.
  return false;
}

void ReleaseTree(IXmlObject* root) {
  if (root) root->Release();
}

std::u16string AttributeOrEmpty(IXmlObject* element, const char16_t* name) {
  std::u16string value;
  element->GetAttribute(name, value);
  return value;
}

void WriteRegistryValue(const std::u16string& keyPath, IXmlObject* valueElement) {
  const std::u16string name = AttributeOrEmpty(valueElement, u"Name");
  const std::u16string type = AttributeOrEmpty(valueElement, u"Type");
  const std::u16string value = AttributeOrEmpty(valueElement, u"Value");
  // Base 10 stops at the first character that is no digit: "12ab" gives 12, while "0x10" and an
  // empty value give 0.
  const DWORD number = static_cast<DWORD>(ucrt::wcstol(value.c_str(), nullptr, 10));

  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, kOpenAccess, &key) != ERROR_SUCCESS) {
    // A key that cannot be opened is created, with the missing keys on its path. If that fails
    // too, the value is skipped and ParseToRegistry still returns 1.
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kCreateAccess,
                        nullptr, &key, &disposition) != ERROR_SUCCESS) {
      return;
    }
  }
  if (type == u"REG_SZ") {
    // The size is in bytes and counts the terminating null: "abc" takes (3 + 1) * 2 = 8.
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  } else if (type == u"REG_DWORD") {
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
  }
  RegCloseKey(key);
}

}  // namespace

IProfileParser* CreateProfileParser(IProfileParserListener* listener) {
  return new (std::nothrow) CProfileParser(listener);
}

void CProfileParser::Release() { delete this; }

IXmlObject* CProfileParser::ReadDocument(const std::u16string& path) {
  CXmlReader reader;
  reader.keepWhitespace = true;
  if (!reader.LoadFile(path)) {
    listener_->OnError(sim::FormatWideF(u"Fail to load profile file( %s )", path.c_str()));
    return nullptr;
  }
  // Elements start at record 1, so fewer than two records means there is no root.
  if (reader.count < 2) {
    listener_->OnError(u"Profile file root node is invalid");
    return nullptr;
  }

  // Records are in document order, so the first top-level element's subtree is the run of records
  // up to its next sibling; later top-level elements are ignored.
  const uint32_t end = reader.records[1].nextSibling != 0 ? reader.records[1].nextSibling : reader.count;
  // Checked before the first element is made, so this return has no tree to release.
  if (reader.DeepestLevel(end) > kMaxDepth) {
    listener_->OnError(sim::FormatWideF(u"Fail to load profile file( %s )", path.c_str()));
    return nullptr;
  }

  std::vector<IXmlObject*> elements(end, nullptr);
  std::vector<uint32_t> open;  // the records whose elements still take children, innermost last
  IXmlObject* root = nullptr;
  for (uint32_t record = 1; record < end; ++record) {
    const uint32_t parent = reader.records[record].parent;
    // Closes the elements that ended before this record. With 1 the parent of 2 and 4, and 2 the
    // parent of 3, open holds 1, 2, 3 when record 4 arrives; 3 and then 2 are ended and popped,
    // and 1 stays as the parent.
    while (!open.empty() && open.back() != parent) {
      elements[open.back()]->OnElementEnd();
      open.pop_back();
    }
    const std::u16string name = reader.NameOf(record);
    IXmlObject* element = listener_->CreateElement(name);
    if (!element) {
      // The elements made so far already hang below root, so one release covers them; root is
      // still null when the first element fails.
      ReleaseTree(root);
      listener_->OnError(sim::FormatWideF(u"Fail to load profile file( %s )", path.c_str()));
      return nullptr;
    }
    IXmlObject* parentElement = record == 1 ? nullptr : elements[parent];
    element->SetName(name, parentElement);
    const WCHAR* text = reader.ContentOf(record);
    if (HoldsText(text)) element->SetText(text);
    XmlElementCursor cursor;
    cursor.index = static_cast<int32_t>(record);
    cursor.reader = &reader;
    reader.GetAttributes(cursor);
    for (int i = 0; i < cursor.attributeCount; ++i) {
      element->SetAttribute(reader.AttributeName(cursor, i), reader.AttributeValue(cursor, i));
    }
    if (parentElement) {
      parentElement->AddChild(element);
    } else {
      root = element;
    }
    elements[record] = element;
    open.push_back(record);
  }
  // The last branch is still open here; closing it innermost first makes the root's OnElementEnd
  // the final one.
  while (!open.empty()) {
    elements[open.back()]->OnElementEnd();
    open.pop_back();
  }
  return root;
}

int CProfileParser::Parse(const std::u16string& path) {
  IXmlObject* root = ReadDocument(path);
  if (!root) return 0;
  // Ownership passes to the listener with this call, so the tree must not be used or released here
  // afterwards.
  listener_->OnParsed(root);
  return 1;
}

// Expects three levels below the root: groups, keys whose "Name" is a path under
// HKEY_LOCAL_MACHINE, and values. A key element without children touches nothing in the registry.
int CProfileParser::ParseToRegistry(const std::u16string& path) {
  IXmlObject* root = ReadDocument(path);
  if (!root) return 0;
  for (int g = 0; g < root->GetChildCount(); ++g) {
    IXmlObject* group = root->GetChild(g);
    for (int k = 0; k < group->GetChildCount(); ++k) {
      IXmlObject* keyElement = group->GetChild(k);
      const std::u16string keyPath = AttributeOrEmpty(keyElement, u"Name");
      for (int v = 0; v < keyElement->GetChildCount(); ++v) WriteRegistryValue(keyPath, keyElement->GetChild(v));
    }
  }
  root->Release();
  return 1;
}

// Escapes in a single pass over the raw text, so text that is already escaped is escaped again:
// "&lt;" becomes "&amp;lt;".
void CProfileParser::AppendEscaped(const std::u16string& text) {
  for (const WCHAR c : text) {
    switch (c) {
      case u'&':
        output_ += u"&amp;";
        break;
      case u'<':
        output_ += u"&lt;";
        break;
      case u'>':
        output_ += u"&gt;";
        break;
      case u'"':
        output_ += u"&quot;";
        break;
      case u'\'':
        output_ += u"&apos;";
        break;
      default:
        output_ += c;
        break;
    }
  }
}

// Leaves the tag without its closing bracket, because AppendTree picks the ending by what the
// element holds.
void CProfileParser::AppendStartTag(IXmlObject* element, int depth) {
  output_.append(static_cast<size_t>(depth) * 2, u' ');
  output_ += u'<';
  output_ += element->GetName();
  std::u16string name, value;
  for (int i = 0; i < element->GetAttributeCount(); ++i) {
    element->GetAttributeAt(name, value, i);
    output_ += u' ';
    output_ += name;
    output_ += u"=\"";
    AppendEscaped(value);
    output_ += u'"';
  }
}

void CProfileParser::AppendClosingLine(const std::u16string& name, int depth) {
  output_.append(static_cast<size_t>(depth) * 2, u' ');
  output_ += u"</";
  output_ += name;
  output_ += u">\n";
}

// Walked without recursion; the depth of the walk is each element's depth below the root.
void CProfileParser::AppendTree(IXmlObject* root) {
  struct Open {
    IXmlObject* element;
    int nextChild;
  };
  std::vector<Open> open;
  IXmlObject* element = root;
  for (;;) {
    const int depth = static_cast<int>(open.size());
    AppendStartTag(element, depth);
    const std::u16string text = element->GetText();
    // Children come first: an element that has both children and text is written without the text.
    if (element->GetChildCount() > 0) {
      output_ += u">\n";
      open.push_back({element, 0});
    } else if (!text.empty()) {
      // A leaf's text, and the text of a root without children, on the element's one line.
      output_ += u'>';
      AppendEscaped(text);
      output_ += u"</";
      output_ += element->GetName();
      output_ += u">\n";
    } else if (depth == 0) {
      // An empty root takes two lines, "<R >" and "</R>", where an empty element below it takes
      // one, "<C />".
      output_ += u" >\n";
      AppendClosingLine(element->GetName(), 0);
    } else {
      output_ += u" />\n";
    }
    // The next element to write, closing every element whose children are all written.
    element = nullptr;
    // For a root with children A and B, nextChild goes to 1 and then 2; at 2 the closing line is
    // written at depth 1 - 1 = 0 and the stack empties, which ends the walk. A childless root was
    // never pushed, so it ends at once.
    while (!open.empty()) {
      Open& top = open.back();
      if (top.nextChild < top.element->GetChildCount()) {
        element = top.element->GetChild(top.nextChild++);
        break;
      }
      AppendClosingLine(top.element->GetName(), static_cast<int>(open.size()) - 1);
      open.pop_back();
    }
    if (!element) return;
  }
}

// The text goes to a temporary file beside the target, flushed, which then replaces the target at once: a
// failure at any step leaves the old file as it was, and a temporary that a killed run leaves is the
// system's to remove.
bool CProfileParser::WriteReplacing(const std::u16string& path) {
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, output_.data(), static_cast<int>(output_.size()), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, output_.data(), static_cast<int>(output_.size()), utf8.data(), bytes, nullptr,
                      nullptr);
  std::u16string().swap(output_);

  const size_t slash = path.find_last_of(u"\\/");
  if (slash == std::u16string::npos) return false;
  WCHAR named[MAX_PATH] = {};
  // With 0 as its number the call picks a free name and creates the file, hence TRUNCATE_EXISTING
  // below and the delete when opening fails. Using the target's own folder keeps the final move on
  // one volume.
  if (!GetTempFileNameW(path.substr(0, slash).c_str(), path.substr(slash + 1).c_str(), 0, named)) return false;
  const std::u16string temporary = named;
  HANDLE file =
      CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  DWORD written = 0;
  const bool complete = WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) &&
                        written == utf8.size() && FlushFileBuffers(file);
  // The file was opened without sharing, so it must be closed before it can be moved.
  const bool closed = CloseHandle(file);
  if (complete && closed &&
      MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  DeleteFileW(temporary.c_str());
  return false;
}

int CProfileParser::Save(const std::u16string& path, IXmlObject* root) {
  if (!root) return 0;
  AppendTree(root);
  const bool saved = WriteReplacing(path);
  // WriteReplacing can return before it empties output_; without this the next Save would append
  // to the old text.
  std::u16string().swap(output_);
  return saved ? 1 : 0;
}
