/*
 * Keeps a list of draws for each window, in the order they arrived, behind one mutex.
 * BeginPainting pushes the element being painted onto a stack, Add stamps a draw with the top of
 * that stack and files it under the painting's window, and EndPainting pops it. Of hands out a
 * copy, so a reader can walk it after the lock is released.
 */
#include "platform/gui/gdi/drawn_layout.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace sim::gui::drawn {
namespace {

struct Record {
  std::mutex lock;
  bool on = false;
  std::map<HWND, std::vector<Drawn>> drawn;
  // A stack: the innermost painting is at the back.
  std::vector<Painting> painting;
};

Record& TheRecord() {
  static Record record;
  return record;
}

bool Meets(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

void Start() {
  std::lock_guard<std::mutex> hold(TheRecord().lock);
  TheRecord().on = true;
}

// The stack is cleared too, so an EndPainting that arrives afterwards finds it empty and does
// nothing.
void Stop() {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> hold(r.lock);
  r.on = false;
  r.drawn.clear();
  r.painting.clear();
}

bool Recording() {
  std::lock_guard<std::mutex> hold(TheRecord().lock);
  return TheRecord().on;
}

void Forget(HWND window, const RECT* area) {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.drawn.find(window);
  if (it == r.drawn.end()) return;
  if (!area) {
    r.drawn.erase(it);
    return;
  }
  std::vector<Drawn>& list = it->second;
  // Tested by the element's box, not the draw's own, so a partly covered element also loses its
  // draws outside the area.
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Drawn& d) { return Meets(d.elementBox, *area); }),
             list.end());
}

void ForgetElement(HWND window, const void* element) {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.drawn.find(window);
  if (it == r.drawn.end()) return;
  std::vector<Drawn>& list = it->second;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Drawn& d) {
                              return d.element == element ||
                                     std::find(d.ancestors.begin(), d.ancestors.end(), element) != d.ancestors.end();
                            }),
             list.end());
}

std::vector<Drawn> Of(HWND window) {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.drawn.find(window);
  return it == r.drawn.end() ? std::vector<Drawn>{} : it->second;
}

// Call EndPainting only after this answered true: on false nothing was pushed, and a pop would end
// an outer painting.
bool BeginPainting(Painting painting) {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> hold(r.lock);
  if (!r.on || !painting.window) return false;
  std::vector<Drawn>& list = r.drawn[painting.window];
  // Draws of the element's children stay. This must come before the move below, which empties
  // `painting`.
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Drawn& d) { return d.element == painting.element; }),
             list.end());
  r.painting.push_back(std::move(painting));
  return true;
}

void EndPainting() {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> hold(r.lock);
  if (!r.painting.empty()) r.painting.pop_back();
}

bool CurrentPainting(Painting* out) {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> hold(r.lock);
  if (!r.on || r.painting.empty()) return false;
  *out = r.painting.back();
  return true;
}

void Add(Drawn drawn) {
  Record& r = TheRecord();
  std::lock_guard<std::mutex> hold(r.lock);
  if (!r.on || r.painting.empty()) return;
  const Painting& p = r.painting.back();
  drawn.element = p.element;
  drawn.name = p.name;
  drawn.type = p.type;
  drawn.ancestors = p.ancestors;
  drawn.stacking = p.stacking;
  drawn.elementBox = p.box;
  drawn.shown = p.shown;
  r.drawn[p.window].push_back(std::move(drawn));
}

}  // namespace sim::gui::drawn
