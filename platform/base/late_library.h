// A shared library opened when the program first needs it rather than at its start: a library linked in
// is mapped and bound (with every library it needs) at each start, whether or not the run uses it.
#pragma once

#include <string>

namespace sim {

class LateLibrary {
 public:
  // Opens `soname` (never closed: what it made may live until the process ends); Failure() says why
  // when it cannot be opened.
  explicit LateLibrary(const char* soname);

  // `name` as a `Call`; null, with the reason in Failure(), when it is not there.
  template <typename Call>
  void Find(const char* name, Call* call) {
    *call = reinterpret_cast<Call>(Symbol(name));
  }

  // Empty while the library is open and has every call asked for.
  const std::string& Failure() const { return failure_; }

 private:
  void* Symbol(const char* name);

  std::string soname_;
  void* handle_ = nullptr;
  std::string failure_;
};

}  // namespace sim
