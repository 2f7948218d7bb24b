/*
 * Builds element objects from markup files and keeps the style dictionaries they draw on.
 * LoadResources comes first: it turns the design file into an XML object tree and loads the files
 * it names as dictionaries. ParseInto then walks a file's records, asks the listener for an
 * element per child record, and hands over attributes in rising priority: implicit styles, the
 * placing rect for a new root, then the element's own attributes, with a named style filling the
 * gaps. Records are addressed by index, where 1 is the root element and 0 ends a list.
 */
#include "panel/ui/markup/rvl_parser.h"

#include <cstdint>
#include <utility>

#include "platform/base/format.h"

namespace {

// The leading decimal integer (optional sign), 0 when there is none; clamped to 32 bits.
int64_t LeadingInteger(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Stopping at one past INT32_MAX keeps a long run of digits from overflowing and still lets a
    // negative number reach INT32_MIN: "-9999999999" ends as -2147483648 and "9999999999" as
    // 2147483647.
    if (value > INT32_MAX) {
      value = int64_t{INT32_MAX} + 1;
      break;
    }
  }
  value = negative ? -value : value;
  return value > INT32_MAX ? INT32_MAX : value;
}

// Takes 64 bits so that callers can add or subtract two 32-bit coordinates first; a result outside
// the int range is clamped here instead of wrapping.
std::u16string FormatInt(int64_t value) {
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return sim::FormatWideF(u"%d", static_cast<int>(value));
}

std::u16string NameOf(IXmlObject* object) { return object->GetName(); }

// A cursor on the record with its attributes collected.
XmlElementCursor CursorOn(CXmlReader& reader, uint32_t record) {
  XmlElementCursor cursor;
  cursor.index = static_cast<int32_t>(record);
  // The cursor points back at the reader, so it must not outlive it.
  cursor.reader = &reader;
  reader.GetAttributes(cursor);
  return cursor;
}

void CopyAttributes(CXmlReader& reader, uint32_t record, IXmlObject* node) {
  const XmlElementCursor cursor = CursorOn(reader, record);
  for (int i = 0; i < cursor.attributeCount; ++i) {
    node->SetAttribute(reader.AttributeName(cursor, i), reader.AttributeValue(cursor, i));
  }
}

}  // namespace

// The listener is kept as a bare pointer and has to outlive every load and parse.
CRvlParser::CRvlParser(IRvlParserListener* listener) : listener_(listener) {}

CRvlParser::~CRvlParser() {
  for (IXmlObject* dictionary : dictionaries_) dictionary->Release();
}

// The parser must have been made with new, and nobody may touch it after this call.
void CRvlParser::Release() { delete this; }

void CRvlParser::SetBaseFolder(const std::u16string& folder) { baseFolder_ = folder; }

// Without a rect the given element takes the root's styles and attributes, and its CreateControl
// is not called here. With one, a new root goes through creation, attributes, CreateControl and
// only then its children.
IRvlObject* CRvlParser::ParseInto(const std::u16string& path, IRvlObject* element, const RECT* rect) {
  CXmlReader reader;
  if (!Load(reader, path)) return nullptr;
  if (!rect && !element) return nullptr;

  const XmlElementCursor cursor = CursorOn(reader, 1);
  const std::u16string rootName = reader.NameOf(1);

  IRvlObject* root = element;
  if (rect) {
    root = listener_->CreateElement(rootName, element);
    if (!root) return nullptr;
  }
  // The general "Control" style goes in before the one for the element's own name, so that the
  // more specific value is the last one set.
  ApplyImplicitStyle(root, u"Control");
  ApplyImplicitStyle(root, rootName);
  if (rect) {
    // The rect supplies defaults, set after the implicit styles and before the file's own
    // attributes. A Width in the file therefore replaces the rect's width, while its Left and Top
    // are shifted by the rect in ApplyAttributes.
    listener_->SetAttribute(root, u"Left", FormatInt(rect->left));
    listener_->SetAttribute(root, u"Top", FormatInt(rect->top));
    listener_->SetAttribute(root, u"Width", FormatInt(int64_t{rect->right} - rect->left));
    listener_->SetAttribute(root, u"Height", FormatInt(int64_t{rect->bottom} - rect->top));
  }
  ApplyAttributes(reader, cursor, root, rootName, rect);
  // The control is made before any child is built beneath it, the order ParseChildren also keeps
  // through OnElementReady.
  if (rect) root->CreateControl();
  ParseChildren(reader, 1, root);
  listener_->OnParseComplete(root);
  return root;
}

void CRvlParser::ApplyAttributes(CXmlReader& reader, const XmlElementCursor& cursor, IRvlObject* object,
                                 const std::u16string& elementName, const RECT* rect) {
  for (int i = 0; i < cursor.attributeCount; ++i) {
    const std::u16string name = reader.AttributeName(cursor, i);
    const std::u16string value = reader.AttributeValue(cursor, i);
    // The root's own position counts from the rect's corner: Left "5" with rect->left 10 is set as
    // "15", and text without a leading number counts as 0. Children come with a null rect and keep
    // their values as written.
    if (rect && name == u"Left") {
      listener_->SetAttribute(object, name, FormatInt(LeadingInteger(value) + rect->left));
    } else if (rect && name == u"Top") {
      listener_->SetAttribute(object, name, FormatInt(LeadingInteger(value) + rect->top));
    } else if (name == u"Style") {
      ApplyNamedStyle(object, elementName, value, reader, cursor);
    } else {
      listener_->SetAttribute(object, name, value);
    }
  }
}

void CRvlParser::ParseChildren(CXmlReader& reader, uint32_t xmlElement, IRvlObject* parent) {
  // Depth-first without recursion, so that a deeply nested file cannot exhaust the stack.
  struct Level {
    uint32_t next;
    IRvlObject* parent;
  };
  // Each level holds the next sibling to build and the parent it goes under. If A contains B and
  // is followed by C, the order is A, B, C: B's level is pushed on top and emptied before the walk
  // returns to C.
  std::vector<Level> levels{{reader.records[xmlElement].firstChild, parent}};
  while (!levels.empty()) {
    Level& level = levels.back();
    const uint32_t child = level.next;
    if (child == 0) {
      levels.pop_back();
      continue;
    }
    // Moved on before anything else, because a skipped element must not be met again and the
    // push_back below can reallocate the levels, leaving this reference dangling.
    level.next = reader.records[child].nextSibling;
    const std::u16string name = reader.NameOf(child);
    IRvlObject* object = listener_->CreateElement(name, level.parent);
    // No level is pushed for it, so the whole subtree is left out while its siblings are still
    // built.
    if (!object) continue;
    const XmlElementCursor cursor = CursorOn(reader, child);
    ApplyImplicitStyle(object, u"Control");
    ApplyImplicitStyle(object, name);
    ApplyAttributes(reader, cursor, object, name, nullptr);
    listener_->OnElementReady(object);
    if (reader.records[child].firstChild != 0) levels.push_back({reader.records[child].firstChild, object});
  }
}

// Order matters: Property must be the first of exactly two attributes and Value the second. The
// output strings may be overwritten even when the result is false, so use them only after true.
bool CRvlParser::ReadSetter(IXmlObject* setter, std::u16string& property, std::u16string& value) {
  if (NameOf(setter) != u"Setter" || setter->GetAttributeCount() != 2) return false;
  std::u16string name;
  if (!setter->GetAttributeAt(name, property, 0) || name != u"Property") return false;
  if (!setter->GetAttributeAt(name, value, 1) || name != u"Value") return false;
  return true;
}

void CRvlParser::ApplyImplicitStyle(IRvlObject* object, const std::u16string& key) {
  for (IXmlObject* dictionary : dictionaries_) {
    // The key may stand anywhere in the dictionary's root name, so load order decides between two
    // dictionaries whose names both contain it.
    if (NameOf(dictionary).find(key) == std::u16string::npos) continue;
    const int children = dictionary->GetChildCount();
    std::u16string property, value;
    for (int i = 0; i < children; ++i) {
      if (ReadSetter(dictionary->GetChild(i), property, value)) listener_->SetAttribute(object, property, value);
    }
    return;  // only the first dictionary that contains the key
  }
}

// Unlike the implicit search, this goes on to the next matching dictionary when the key is not
// found. The key is compared with the style's first attribute, whatever that attribute is called.
IXmlObject* CRvlParser::FindNamedStyle(const std::u16string& elementName, const std::u16string& key) {
  for (IXmlObject* dictionary : dictionaries_) {
    if (NameOf(dictionary).find(elementName) == std::u16string::npos) continue;
    const int children = dictionary->GetChildCount();
    for (int i = 0; i < children; ++i) {
      IXmlObject* style = dictionary->GetChild(i);
      std::u16string name, value;
      if (NameOf(style) == u"Style" && style->GetAttributeAt(name, value, 0) && value == key) return style;
    }
  }
  return nullptr;
}

void CRvlParser::ApplyNamedStyle(IRvlObject* object, const std::u16string& elementName, const std::u16string& key,
                                 CXmlReader& reader, const XmlElementCursor& cursor) {
  IXmlObject* style = FindNamedStyle(elementName, key);
  if (!style) return;
  const int children = style->GetChildCount();
  std::u16string property, value;
  for (int i = 0; i < children; ++i) {
    if (!ReadSetter(style->GetChild(i), property, value)) continue;
    // What is written on the element wins wherever Style stands among the attributes: with its own
    // Width present, the style's Width setter is dropped and its Height setter still applies.
    bool explicitlySet = false;
    for (int a = 0; a < cursor.attributeCount && !explicitlySet; ++a) {
      explicitlySet = property == reader.AttributeName(cursor, a);
    }
    if (!explicitlySet) listener_->SetAttribute(object, property, value);
  }
}

// The base folder is put in front with no separator added, so one of the two must bring it:
// "skin\" and "a.xml" give "skin\a.xml". An empty source or one with a drive letter stays
// unchanged.
std::u16string CRvlParser::ResolveSourcePath(const std::u16string& source) const {
  if (source.empty() || (source.size() >= 2 && source[1] == u':')) return source;
  return sim::FormatWideF(u"%s%s", baseFolder_.c_str(), source.c_str());
}

BOOL CRvlParser::LoadResources(const std::u16string& path) {
  IXmlObject* design = LoadDictionaryFile(path);
  if (!design) return FALSE;
  if (NameOf(design) == u"ResourceDictionary.MergedDictionaries") {
    const int children = design->GetChildCount();
    for (int i = 0; i < children; ++i) {
      std::u16string name, source;
      if (design->GetChild(i)->GetAttributeAt(name, source, 0)) pendingSources_.push_back(source);
    }
  }
  // A dictionary that fails to load is left out and the others keep their order. A second call
  // appends to the dictionaries already loaded, which stay ahead in every search.
  for (const std::u16string& source : pendingSources_) {
    if (IXmlObject* dictionary = LoadDictionaryFile(ResolveSourcePath(source))) dictionaries_.push_back(dictionary);
  }
  pendingSources_.clear();
  design->Release();
  return TRUE;
}

bool CRvlParser::Load(CXmlReader& reader, const std::u16string& path) {
  reader.keepWhitespace = true;
  if (!reader.LoadFile(path)) {
    listener_->OnRefused(path, std::u16string(reader.errorText) + u" (at \"" + reader.errorContext + u"\")");
    return false;
  }
  // Record 0 is not an element, so a file with nothing but a root already has a count of 2.
  if (reader.count < 2) {
    listener_->OnRefused(path, u"the file holds no element");
    return false;
  }
  // Checked before anything is built, so a refused file leaves no elements behind.
  if (const int depth = reader.DeepestLevel(reader.count); depth > kMaxDepth) {
    listener_->OnRefused(path, sim::FormatWideF(u"elements nested %d levels deep, more than the %d taken", depth,
                                                kMaxDepth));
    return false;
  }
  return true;
}

// The caller owns the returned tree and has to Release it: LoadResources does so for the design
// file, the destructor for the dictionaries.
IXmlObject* CRvlParser::LoadDictionaryFile(const std::u16string& path) {
  CXmlReader reader;
  if (!Load(reader, path)) return nullptr;
  IXmlObject* root = listener_->CreateXmlObject();
  if (!root) return nullptr;
  root->SetName(reader.NameOf(1), nullptr);
  CopyAttributes(reader, 1, root);
  BuildXmlTree(reader, root);
  return root;
}

// The same walk as ParseChildren, with the same need to advance the level before pushing another;
// a node that cannot be made drops its subtree.
void CRvlParser::BuildXmlTree(CXmlReader& reader, IXmlObject* root) {
  struct Level {
    uint32_t next;
    IXmlObject* parent;
  };
  std::vector<Level> levels{{reader.records[1].firstChild, root}};
  while (!levels.empty()) {
    Level& level = levels.back();
    const uint32_t child = level.next;
    if (child == 0) {
      levels.pop_back();
      continue;
    }
    level.next = reader.records[child].nextSibling;
    IXmlObject* parent = level.parent;
    IXmlObject* node = listener_->CreateXmlObject();
    if (!node) continue;
    node->SetName(reader.NameOf(child), parent);
    CopyAttributes(reader, child, node);
    parent->AddChild(node);
    if (reader.records[child].firstChild != 0) levels.push_back({reader.records[child].firstChild, node});
  }
}
