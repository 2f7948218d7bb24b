// Recording markup elements for tests and benchmarks: every call an element or its control receives is
// one line of the current log ("Button.SetAttribute(Width=80)"), elements keep their tree as the real
// element base does, and the live elements are counted so a test can see that none outlives a build.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "panel/ui/markup/element_factory.h"
#include "panel/ui/markup/rvl_object.h"
#include "panel/ui/controls/skin_object.h"

namespace panel_testing {

class RecordingLog {
 public:
  RecordingLog();
  ~RecordingLog();
  RecordingLog(const RecordingLog&) = delete;
  RecordingLog& operator=(const RecordingLog&) = delete;

  static RecordingLog* Current();

  void Add(std::u16string line) {
    if (enabled) lines.push_back(std::move(line));
  }
  // The lines that begin with `prefix` (for example "Button.SetAttribute").
  std::vector<std::u16string> Lines(const std::u16string& prefix) const;

  std::vector<std::u16string> lines;
  bool enabled = true;  // benchmarks switch the text off and keep the counts

 private:
  RecordingLog* previous_;
};

// A control as the elements see it; controls outlive their elements, as in a window.
class RecordingControl final : public IxSkinObject {
 public:
  RecordingControl(std::u16string label, std::u16string type) : label_(std::move(label)), type_(std::move(type)) {}

  BOOL Create() override;
  std::u16string GetType() override { return type_; }
  void SetId(int id) override { id_ = id; }
  void SetParentObject(IxSkinObject* parent) override { parent_ = parent; }

  const std::u16string& Label() const { return label_; }
  int Id() const { return id_; }
  IxSkinObject* Parent() const { return parent_; }

 private:
  std::u16string label_;
  std::u16string type_;
  int id_ = 0;
  IxSkinObject* parent_ = nullptr;
};

class RecordingElement final : public IRvlObject {
 public:
  // `control` null: the element makes its own control of type "control".
  RecordingElement(std::u16string label, IxSkinObject* control);

  BOOL SetAttribute(const std::u16string& name, const std::u16string& value) override;
  void CreateControl() override;
  void OnMarkupLoaded() override;
  std::u16string GetType() override { return control_ ? control_->GetType() : std::u16string(); }
  void SetControlId(int id) override;
  void SetParent(IRvlObject* parent) override;
  IxSkinObject* GetControl() override { return control_; }
  IRvlObject* GetParent() override { return parent_; }
  void GetSize(int& width, int& height) override {
    width = 0;
    height = 0;
  }
  void Release() override;
  void NewControl() override {}

  const std::vector<RecordingElement*>& Children() const { return children_; }
  static int LiveCount();

 private:
  ~RecordingElement();

  std::u16string label_;
  IxSkinObject* control_;
  RecordingElement* parent_ = nullptr;
  std::vector<RecordingElement*> children_;
};

// Controls made by recording elements; they live until the store goes.
class RecordingControlStore {
 public:
  RecordingControlStore();
  ~RecordingControlStore();
  static RecordingControlStore* Current();
  RecordingControl* Make(std::u16string label, std::u16string type);

 private:
  std::deque<RecordingControl> controls_;
  RecordingControlStore* previous_;
};

// The control panel's factory with every row's element (and the three roots) made as a recording
// element labelled with its element name ("Window", "Menu" and "Canvas" for the roots).
const RvlElementFactory& RecordingElementFactory();

}  // namespace panel_testing
