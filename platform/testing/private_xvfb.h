// An Xvfb server of the test's own on a display number nobody uses (never :0 or another's lock), ended
// by its process id. Running() is false when Xvfb is not installed or would not start; tests skip then.
#pragma once

#include <sys/types.h>

#include <string>

namespace sim::testing {

class PrivateXvfb {
 public:
  PrivateXvfb();
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  bool Running() const { return pid_ > 0; }
  const std::string& Display() const { return display_; }  // ":N"

 private:
  void Stop();
  std::string display_;
  pid_t pid_ = -1;
};

}  // namespace sim::testing
