/*
 * Logs what markup elements and their controls are asked to do while keeping a working element
 * tree. Elements write to the current log and, when given no control, take one from the current
 * store; both are optional. The newest log or store is current until its destructor restores the
 * one before, so each kind must be destroyed in reverse order of creation. The factory at the end
 * pairs the control panel's row names with makers of recording elements.
 */
#include "panel/ui/testing/recording_elements.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/base/format.h"

namespace panel_testing {
namespace {

RecordingLog* currentLog = nullptr;
RecordingControlStore* currentStore = nullptr;
int liveElements = 0;

void Log(const std::u16string& line) {
  if (currentLog) currentLog->Add(line);
}

}  // namespace

RecordingLog::RecordingLog() : previous_(currentLog) { currentLog = this; }
RecordingLog::~RecordingLog() { currentLog = previous_; }
RecordingLog* RecordingLog::Current() { return currentLog; }

std::vector<std::u16string> RecordingLog::Lines(const std::u16string& prefix) const {
  std::vector<std::u16string> found;
  for (const std::u16string& line : lines) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

BOOL RecordingControl::Create() {
  Log(label_ + u".Create");
  return TRUE;
}

RecordingControlStore::RecordingControlStore() : previous_(currentStore) { currentStore = this; }
RecordingControlStore::~RecordingControlStore() { currentStore = previous_; }
RecordingControlStore* RecordingControlStore::Current() { return currentStore; }

RecordingControl* RecordingControlStore::Make(std::u16string label, std::u16string type) {
  // Growing a deque at its end leaves existing elements in place, so pointers handed out earlier
  // stay valid until the store goes.
  return &controls_.emplace_back(std::move(label), std::move(type));
}

RecordingElement::RecordingElement(std::u16string label, IxSkinObject* control)
    : label_(std::move(label)), control_(control) {
  // Without a current store control_ stays null, which is why the later uses of it are guarded.
  if (!control_ && currentStore) control_ = currentStore->Make(label_, u"control");
  ++liveElements;
}

RecordingElement::~RecordingElement() { --liveElements; }

int RecordingElement::LiveCount() { return liveElements; }

BOOL RecordingElement::SetAttribute(const std::u16string& name, const std::u16string& value) {
  Log(label_ + u".SetAttribute(" + name + u"=" + value + u")");
  return TRUE;
}

void RecordingElement::CreateControl() {
  Log(label_ + u".CreateControl");
  if (control_) control_->Create();
}

void RecordingElement::OnMarkupLoaded() { Log(label_ + u".OnMarkupLoaded"); }

void RecordingElement::SetControlId(int id) {
  Log(label_ + sim::FormatWideF(u".SetControlId(%d)", id));
  if (control_) control_->SetId(id);
}

void RecordingElement::SetParent(IRvlObject* parent) {
  // The cast is unchecked: a parent that is not null must be a RecordingElement.
  auto* recordingParent = static_cast<RecordingElement*>(parent);
  Log(label_ + u".SetParent(" + (recordingParent ? recordingParent->label_ : u"null") + u")");
  // A null parent is only logged; the present link and the control's parent stay as they are.
  if (!recordingParent) return;
  parent_ = recordingParent;
  parent_->children_.push_back(this);
  if (control_) control_->SetParentObject(parent_->control_);
}

void RecordingElement::Release() {
  if (parent_) {
    // Leaving the parent's list first is what lets the parent's own Release loop end: it releases
    // its last child until the list is empty, and each child removes itself here.
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    parent_ = nullptr;
  }
  while (!children_.empty()) children_.back()->Release();
  delete this;
}

namespace {

// One maker per row of the control panel's table, each labelling its element with the row's name.
template <size_t Row>
IRvlObject* MakeRow() {
  // The row number is a template argument because the table holds plain function pointers, which
  // cannot carry a captured index.
  return new RecordingElement(std::u16string(ControlPanelElementFactory().rows[Row].name), nullptr);
}

std::u16string_view RowName(size_t row) {
  const auto rows = ControlPanelElementFactory().rows;
  // Rows past the end of the table get an empty name, since MakeRows fills a fixed number of them.
  return row < rows.size() ? rows[row].name : std::u16string_view();
}

template <size_t... Rows>
auto MakeRows(std::index_sequence<Rows...>) {
  return std::array<RvlElementRow, sizeof...(Rows)>{RvlElementRow{RowName(Rows), &MakeRow<Rows>}...};
}

// The makers are generated at compile time, so their number needs a fixed bound; it must not be
// smaller than the control panel's table, or the rows beyond it are left out.
constexpr size_t kMaxRows = 32;

IRvlObject* MakeWindow(IxSkinObject* host) { return new RecordingElement(u"Window", host); }
IRvlObject* MakeMenu(IxSkinObject* host) { return new RecordingElement(u"Menu", host); }
IRvlObject* MakeCanvas(IxSkinObject* host) { return new RecordingElement(u"Canvas", host); }

}  // namespace

const RvlElementFactory& RecordingElementFactory() {
  static const std::vector<RvlElementRow> rows = [] {
    // With a table of 20 rows, 32 are made and the first 20 kept, so no maker with an index past
    // the table is offered.
    const size_t count = std::min(ControlPanelElementFactory().rows.size(), kMaxRows);
    const auto all = MakeRows(std::make_index_sequence<kMaxRows>());
    return std::vector<RvlElementRow>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
  }();
  static const RvlElementFactory factory = {rows, &MakeWindow, &MakeMenu, &MakeCanvas};
  return factory;
}

}  // namespace panel_testing
