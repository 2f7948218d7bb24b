// A device's block of byte-wide registers inside a memory BAR window: the physical address map hands it
// each access to its range, in the order the processor makes them.
#pragma once

#include "platform/base/types.h"

namespace sim::hw {

class RegisterBlock {
 public:
  virtual ~RegisterBlock() = default;
  // `offset` counts from the first byte of the block's range.
  virtual UCHAR ReadRegister(ULONG offset) = 0;
  virtual void WriteRegister(ULONG offset, UCHAR value) = 0;
};

}  // namespace sim::hw
