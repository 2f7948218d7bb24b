// A shared library opened when the program first needs it rather than at its start: a library linked in
// is mapped and bound (with every library it needs) at each start, whether or not the run uses it.
#pragma once

#include <mutex>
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

// A table of a library's calls (a struct of function pointers), filled by `find` at the first Load.
template <typename Calls>
class LateCalls {
 public:
  using Finder = void (*)(LateLibrary& library, Calls& calls);
  LateCalls(const char* soname, Finder find) : soname_(soname), find_(find) {}

  // The calls; null, with the reason in *failure, when the library cannot be opened or lacks one.
  const Calls* Load(std::string* failure) {
    std::call_once(once_, [this] {
      LateLibrary library(soname_);
      find_(library, calls_);
      failure_ = library.Failure();
    });
    if (failure_.empty()) return &calls_;
    *failure = failure_;
    return nullptr;
  }

  // The calls, for what only exists after a Load succeeded.
  const Calls& Loaded() const { return calls_; }

 private:
  const char* soname_;
  Finder find_;
  std::once_flag once_;
  Calls calls_{};
  std::string failure_;
};

}  // namespace sim
