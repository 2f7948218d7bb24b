// The markup parser: builds a markup file into element objects through its listener, applying the style
// dictionaries that the design dictionary names (implicit styles per element kind, named styles).
#pragma once

#include <string>
#include <vector>

#include "panel/xml/xml_object.h"
#include "panel/ui/rect.h"
#include "panel/ui/markup/rvl_object.h"
#include "panel/ui/markup/xml_reader.h"

class IRvlParserListener {
 public:
  // A new element for the name, already given its control id and attached under parent; null for none.
  virtual IRvlObject* CreateElement(const std::u16string& name, IRvlObject* parent) = 0;
  virtual void SetAttribute(IRvlObject* element, const std::u16string& name, const std::u16string& value) = 0;
  // The element's own attributes are all applied.
  virtual void OnElementReady(IRvlObject* element) = 0;
  // The whole file has been built under this root.
  virtual void OnParseComplete(IRvlObject* element) = 0;
  // A new empty XML element object for the dictionaries.
  virtual IXmlObject* CreateXmlObject() = 0;
  // A file that could not be read or was refused for what it holds, and why in a few words.
  virtual void OnRefused(const std::u16string& path, const std::u16string& why) {}

 protected:
  ~IRvlParserListener() = default;
};

class IRvlParser {
 public:
  // Without a rect the file's root maps onto element; with one a new root is made under element and
  // placed inside it. The root element object, or null when the file cannot be read, holds no element or
  // the new root cannot be made.
  virtual IRvlObject* ParseInto(const std::u16string& path, IRvlObject* element, const RECT* rect) = 0;
  // TRUE when the design dictionary itself was read, whatever became of its merged dictionaries.
  virtual BOOL LoadResources(const std::u16string& path) = 0;
  // Releases every dictionary, then deletes the parser.
  virtual void Release() = 0;
  virtual void SetBaseFolder(const std::u16string& folder) = 0;
  virtual ~IRvlParser() = default;
};

class CRvlParser final : public IRvlParser {
 public:
  explicit CRvlParser(IRvlParserListener* listener);
  ~CRvlParser() override;

  // Deeper markup is refused: the window tree walks its levels recursively.
  static constexpr int kMaxDepth = 256;

  IRvlObject* ParseInto(const std::u16string& path, IRvlObject* element, const RECT* rect) override;
  BOOL LoadResources(const std::u16string& path) override;
  void Release() override;
  void SetBaseFolder(const std::u16string& folder) override;

  // The loaded merged dictionaries, in load order.
  const std::vector<IXmlObject*>& Dictionaries() const { return dictionaries_; }

 private:
  void ParseChildren(CXmlReader& reader, uint32_t xmlElement, IRvlObject* parent);
  void ApplyAttributes(CXmlReader& reader, const XmlElementCursor& cursor, IRvlObject* object,
                       const std::u16string& elementName, const RECT* rect);
  void ApplyImplicitStyle(IRvlObject* object, const std::u16string& key);
  void ApplyNamedStyle(IRvlObject* object, const std::u16string& elementName, const std::u16string& key,
                       CXmlReader& reader, const XmlElementCursor& cursor);
  IXmlObject* FindNamedStyle(const std::u16string& elementName, const std::u16string& key);
  // SetAttribute (property, value) of a valid Setter; false for anything else.
  static bool ReadSetter(IXmlObject* setter, std::u16string& property, std::u16string& value);
  IXmlObject* LoadDictionaryFile(const std::u16string& path);
  // Loads a markup file with its elements; false (told to the listener) when it is too deep.
  bool Load(CXmlReader& reader, const std::u16string& path);
  void BuildXmlTree(CXmlReader& reader, IXmlObject* root);
  std::u16string ResolveSourcePath(const std::u16string& source) const;

  IRvlParserListener* listener_;
  std::vector<std::u16string> pendingSources_;
  std::vector<IXmlObject*> dictionaries_;
  std::u16string baseFolder_;
};
