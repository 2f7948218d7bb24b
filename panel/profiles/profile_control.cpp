/*
 * Puts one lazily made object between the parser and its users. It is the parser's own listener,
 * so the outcome of a Load comes back through OnParsed or OnError and goes on from there.
 */
#include "panel/profiles/profile_control.h"

#include <new>

namespace {

CProfileControl* instance = nullptr;

}  // namespace

CProfileControl* CProfileControl::GetInstance() {
  if (!instance) instance = new (std::nothrow) CProfileControl;
  return instance;
}

CProfileControl::CProfileControl() : parser_(CreateProfileParser(this)) {}

CProfileControl::~CProfileControl() {
  if (parser_) parser_->Release();
}

void CProfileControl::Release() {
  // Cleared before the delete, or the next GetInstance would hand out a dangling pointer.
  if (instance == this) instance = nullptr;
  delete this;
}

void CProfileControl::SetListener(IProfileControllerListener* listener) { listener_ = listener; }

int CProfileControl::Load(const std::u16string& path) { return parser_ ? parser_->Parse(path) : 0; }

int CProfileControl::LoadToRegistry(const std::u16string& path) { return parser_ ? parser_->ParseToRegistry(path) : 0; }

int CProfileControl::Save(const std::u16string& path, IXmlObject* root) {
  return parser_ ? parser_->Save(path, root) : 0;
}

IXmlObject* CProfileControl::CreateElement(const std::u16string&) { return new (std::nothrow) CProfileObject; }

void CProfileControl::OnParsed(IXmlObject* root) {
  // A document nobody asked for has no owner: release it rather than lose it.
  if (listener_) {
    // Ownership of the tree passes to the listener here, so the controller must not touch root
    // afterwards.
    listener_->OnLoaded(root);
  } else {
    root->Release();
  }
}

void CProfileControl::OnError(const std::u16string& message) {
  if (listener_) listener_->OnError(message);
}
