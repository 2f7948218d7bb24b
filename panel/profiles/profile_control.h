// The one object through which the control panel reads, writes and imports profile documents: a
// process-wide controller that owns one parser, creates the elements, and passes each parsed document or
// error on to the listener set last. Used on the user-interface thread only: a user sets itself as the
// listener, then loads, and receives the callbacks before the load returns.
#pragma once

#include <string>

#include "panel/profiles/profile_parser.h"
#include "panel/xml/xml_object.h"

class IProfileControllerListener {
 public:
  // A parsed document; the listener owns the tree and releases it when it has read it.
  virtual void OnLoaded(IXmlObject* root) = 0;
  // Why a document was not read.
  virtual void OnError(const std::u16string& message) = 0;
  // Two hooks the controller never calls.
  virtual void OnReserved() {}
  virtual void OnReservedText(const std::u16string& text) {}

 protected:
  ~IProfileControllerListener() = default;
};

class IProfileController {
 public:
  // Replaces the listener; it stays set after a load.
  virtual void SetListener(IProfileControllerListener* listener) = 0;
  // The parser's answers; 0 without a parser.
  virtual int Load(const std::u16string& path) = 0;
  virtual int LoadToRegistry(const std::u16string& path) = 0;
  // The caller keeps the tree and releases it afterwards.
  virtual int Save(const std::u16string& path, IXmlObject* root) = 0;
  // A new empty element, null when memory runs out; the name is not used (the caller names the element).
  virtual IXmlObject* CreateElement(const std::u16string& name = std::u16string()) = 0;
  // Releases the parser and ends the controller; a later GetInstance makes a fresh one.
  virtual void Release() = 0;

 protected:
  ~IProfileController() = default;
};

class CProfileControl final : public IProfileController, public IProfileParserListener {
 public:
  // The controller, made on first use; null only when memory runs out.
  static CProfileControl* GetInstance();

  CProfileControl(const CProfileControl&) = delete;
  CProfileControl& operator=(const CProfileControl&) = delete;

  void SetListener(IProfileControllerListener* listener) override;
  int Load(const std::u16string& path) override;
  int LoadToRegistry(const std::u16string& path) override;
  int Save(const std::u16string& path, IXmlObject* root) override;
  // Serves the writers and the parser alike.
  IXmlObject* CreateElement(const std::u16string& name = std::u16string()) override;
  void Release() override;

  void OnParsed(IXmlObject* root) override;
  void OnError(const std::u16string& message) override;

 private:
  CProfileControl();
  ~CProfileControl();

  IProfileParser* parser_ = nullptr;
  IProfileControllerListener* listener_ = nullptr;
};
