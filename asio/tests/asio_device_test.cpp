// A device's refusals that come before any request reaches the driver.
#include "asio/asio_device.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(AsioDeviceRefusals, BufferCountsAndSizesThatCannotStreamAreRefusedBeforeAnythingIsAllocated) {
  auto* device = new CAsioDevice;
  ASIOBufferInfo info{0, 0, {nullptr, nullptr}};
  struct Case {
    int32_t count, size;
  };
  // Size 0 would spin the time-critical thread; every size of a frame or more is the host's to pick.
  for (const Case& c : {Case{1, 0}, Case{1, -5}, Case{0, 480}}) {
    EXPECT_EQ(device->CreateBuffers(&info, c.count, c.size, nullptr), ASE_InvalidMode) << c.count << " " << c.size;
    EXPECT_EQ(info.buffers[0], nullptr);
    EXPECT_FALSE(device->HasBuffers());
  }
  EXPECT_FALSE(device->Start());  // no buffers, nothing to stream
  EXPECT_FALSE(device->DisposeBuffers());
  device->Close();
}

}  // namespace
