// The markup controller: the one object through which the control panel builds windows, panels and
// menus from markup. It owns the markup parser, loads the design dictionary into it and is its listener:
// the element factory, the control ids, and the forwarding of attributes and parse events.
#pragma once

#include <string>

#include "panel/ui/markup/element_factory.h"
#include "panel/ui/rect.h"
#include "panel/ui/markup/rvl_parser.h"
#include "panel/ui/controls/skin_object.h"

class IRvlController {
 public:
  // Builds a file into (rect null: the element is the root and is consumed by the call) or under the
  // element (at the rect); the root's control, or null.
  virtual IxSkinObject* ParseInto(const std::u16string& path, IRvlObject* element, const RECT* rect) = 0;
  // Builds a file onto an existing control; TRUE when the file's root mapped onto it.
  virtual BOOL CreateWindowFromMarkup(const std::u16string& path, IxSkinObject* host, const RECT* rect) = 0;
  virtual void Release() = 0;
  virtual ~IRvlController() = default;
};

class CRvlController final : public IRvlController, public IRvlParserListener {
 public:
  // The controller even when the design dictionary could not be loaded (it then builds nothing).
  static IRvlController* CreateInstance();
  static IRvlController* CreateInstance(const RvlElementFactory& factory);

  IxSkinObject* ParseInto(const std::u16string& path, IRvlObject* element, const RECT* rect) override;
  BOOL CreateWindowFromMarkup(const std::u16string& path, IxSkinObject* host, const RECT* rect) override;
  void Release() override;

  IRvlObject* CreateElement(const std::u16string& name, IRvlObject* parent) override;
  void SetAttribute(IRvlObject* element, const std::u16string& name, const std::u16string& value) override;
  void OnElementReady(IRvlObject* element) override;
  void OnParseComplete(IRvlObject* element) override;
  IXmlObject* CreateXmlObject() override;
  void OnRefused(const std::u16string& path, const std::u16string& why) override;

  // 10001, 10002, ... 60001, then 30001 ... 60001 again; process-wide.
  static int NextControlId();
  // The controller building a file on this thread right now (an element that builds another file
  // inside it reuses its dictionaries), or null.
  static IRvlController* Building();

 private:
  explicit CRvlController(const RvlElementFactory& factory) : factory_(factory) {}
  ~CRvlController() override;
  BOOL Init();

  IRvlParser* parser_ = nullptr;
  const RvlElementFactory& factory_;
};
