// Runs the simulated PC until a streaming job is done: in slices of machine time, so that the progress bar
// moves and an interrupt is seen between slices.
#pragma once

#include <functional>

#include "platform/base/types.h"
#include "tools/cli/progress.h"

namespace rvpc {

enum class RunEnd { Done, Interrupted, TimedOut };

// `done` is asked after each slice; `doneSeconds` feeds the bar. Gives up after `limit` of machine time.
RunEnd RunUntilDone(const std::function<bool()>& done, const std::function<double()>& doneSeconds,
                    ProgressBar* bar, LONGLONG limit);

}  // namespace rvpc
