/*
 * Runs the build of markup files and answers the parser's callbacks. Init has to load the design
 * dictionary before a build; if that fails, parser_ stays null and both build methods return at
 * once without result. While a file is built, a per-thread pointer names the controller at work.
 * Elements are needed only for the build: the two build methods release the root and leave its
 * control behind.
 */
#include "panel/ui/markup/rvl_controller.h"

#include "panel/ui/panel_services.h"
#include "platform/win32/debug_output.h"

namespace {

int controlIdCounter = 10000;

// One pointer per thread, so a build on one thread does not show up in Building() on another.
thread_local IRvlController* building = nullptr;

// Marks the controller as building for the scope; nested builds restore the outer one.
class BuildingScope {
 public:
  explicit BuildingScope(IRvlController* controller) : outer_(building) { building = controller; }
  ~BuildingScope() { building = outer_; }
  BuildingScope(const BuildingScope&) = delete;
  BuildingScope& operator=(const BuildingScope&) = delete;

 private:
  IRvlController* outer_;
};

}  // namespace

IRvlController* CRvlController::Building() { return building; }

IRvlController* CRvlController::CreateInstance() { return CreateInstance(ControlPanelElementFactory()); }

// The factory is kept by reference, so it must outlive the controller.
IRvlController* CRvlController::CreateInstance(const RvlElementFactory& factory) {
  auto* controller = new CRvlController(factory);
  controller->Init();
  return controller;
}

BOOL CRvlController::Init() {
  parser_ = new CRvlParser(this);
  parser_->SetBaseFolder(GetAppSkinFolder());
  if (!parser_->LoadResources(ResolveSkinPath(u"DesignDictResource.rvl"))) {
    parser_->Release();
    parser_ = nullptr;
    return FALSE;
  }
  return TRUE;
}

CRvlController::~CRvlController() {
  if (parser_) parser_->Release();
}

void CRvlController::Release() { delete this; }

int CRvlController::NextControlId() {
  // The test comes before the increment: at 60000 the call still returns 60001, and the next one
  // falls back to 30000 and returns 30001. The ids up to 30000 are thus given out once, the higher
  // ones can repeat.
  if (controlIdCounter > 60000) controlIdCounter = 30000;
  return ++controlIdCounter;
}

IxSkinObject* CRvlController::ParseInto(const std::u16string& path, IRvlObject* element, const RECT* rect) {
  if (!element) return nullptr;
  if (!parser_) {
    if (!rect) element->Release();  // consumed in every case
    return nullptr;
  }
  IRvlObject* root = nullptr;
  {
    BuildingScope scope(this);
    root = parser_->ParseInto(path, element, rect);
  }
  if (!root) {
    if (!rect) element->Release();
    return nullptr;
  }
  // The control must be read first, because Release ends the element.
  IxSkinObject* control = root->GetControl();
  root->Release();
  return control;
}

BOOL CRvlController::CreateWindowFromMarkup(const std::u16string& path, IxSkinObject* host, const RECT* rect) {
  if (!parser_ || !host) return FALSE;
  IRvlObject* root = factory_.CreateRoot(host);
  if (!root) return FALSE;
  IRvlObject* built = nullptr;
  {
    BuildingScope scope(this);
    built = parser_->ParseInto(path, root, rect);
  }
  // Only the very element made for the host counts as success; another result is released together
  // with the root.
  if (built == root) {
    root->Release();
    return TRUE;
  }
  if (built) built->Release();
  root->Release();
  return FALSE;
}

IRvlObject* CRvlController::CreateElement(const std::u16string& name, IRvlObject* parent) {
  IRvlObject* element = factory_.CreateElement(name);
  if (!element) return nullptr;
  // The id is set before the parent, so the control already has it when SetParent attaches it to
  // the parent's control.
  element->SetControlId(NextControlId());
  element->SetParent(parent);
  return element;
}

void CRvlController::SetAttribute(IRvlObject* element, const std::u16string& name, const std::u16string& value) {
  if (element) element->SetAttribute(name, value);
}

void CRvlController::OnElementReady(IRvlObject* element) {
  if (element) element->CreateControl();
}

void CRvlController::OnParseComplete(IRvlObject* element) {
  if (element) element->OnMarkupLoaded();
}

IXmlObject* CRvlController::CreateXmlObject() { return new CXmlObject; }

void CRvlController::OnRefused(const std::u16string& path, const std::u16string& why) {
  OutputDebugStringW((path + u": " + why + u"\n").c_str());
}
