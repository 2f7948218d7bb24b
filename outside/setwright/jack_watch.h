// The stand-in's watch of the endpoints' states: a jack pulled or put back (or an endpoint disabled or
// enabled) is reported as a device event, 2 when an endpoint went inactive and 1 when it came back.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/base/types.h"

namespace setwright {

class JackWatch {
 public:
  ~JackWatch() { Stop(); }
  void Start(std::function<void(uint32_t flags)> report);
  // Returns once the watch has ended: no report comes after it.
  void Stop();

 private:
  static DWORD Main(LPVOID self);
  void Look(bool report);

  std::function<void(uint32_t)> report_;
  std::map<std::u16string, DWORD> states_;  // by wave filter path and flow
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
};

}  // namespace setwright
