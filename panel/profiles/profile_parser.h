// Reading and writing profile documents: the small XML documents of the control panel (profiles, the
// factory default, the device description file, registry import files, language files). The parser
// builds a document's element tree through its listener and writes a tree back in one fixed text form.
#pragma once

#include <string>

#include "panel/xml/xml_object.h"

class IProfileParserListener {
 public:
  // A new element for every element read; the name is the element's, which the parser sets itself.
  virtual IXmlObject* CreateElement(const std::u16string& name) = 0;
  // The root of a document read completely; the listener owns the tree from then on.
  virtual void OnParsed(IXmlObject* root) = 0;
  // Why a document was not read.
  virtual void OnError(const std::u16string& message) = 0;

 protected:
  ~IProfileParserListener() = default;
};

class IProfileParser {
 public:
  // 1 when the document was read and handed to OnParsed; else 0 after OnError.
  virtual int Parse(const std::u16string& path) = 0;
  // 1 when the import document was read (its registry values are then written); never calls OnParsed.
  virtual int ParseToRegistry(const std::u16string& path) = 0;
  // 1 after the whole file was written; 0 leaves an existing file as it was. The caller keeps the tree.
  virtual int Save(const std::u16string& path, IXmlObject* root) = 0;
  virtual void Release() = 0;
  virtual ~IProfileParser() = default;
};

class CProfileParser : public IProfileParser {
 public:
  // Elements nested deeper than this refuse the document: every reader of a tree walks it recursively.
  static constexpr int kMaxDepth = 256;

  explicit CProfileParser(IProfileParserListener* listener) : listener_(listener) {}
  CProfileParser(const CProfileParser&) = delete;
  CProfileParser& operator=(const CProfileParser&) = delete;

  int Parse(const std::u16string& path) override;
  int ParseToRegistry(const std::u16string& path) override;
  int Save(const std::u16string& path, IXmlObject* root) override;
  void Release() override;

 private:
  // The tree of the document, or null after the listener's OnError.
  IXmlObject* ReadDocument(const std::u16string& path);
  void AppendTree(IXmlObject* root);
  void AppendStartTag(IXmlObject* element, int depth);
  void AppendEscaped(const std::u16string& text);
  void AppendClosingLine(const std::u16string& name, int depth);
  bool WriteReplacing(const std::u16string& path);

  IProfileParserListener* listener_;
  std::u16string output_;  // the text while Save runs, empty between calls
};

// A new parser bound to the listener; null only when memory runs out.
IProfileParser* CreateProfileParser(IProfileParserListener* listener);
