// The room stage behind the engine's virtual-speaker switch, through a render node.
#include <gtest/gtest.h>

#include "driver/engine/fx_interfaces.h"
#include "driver/engine/tests/coefficient_test_support.h"
#include "driver/engine/tests/render_test_support.h"
#include "outside/rvifltr/rvifltr_rooms.h"
#include "platform/machine/machine_directory.h"

namespace {

// Runs the room stage inside a whole render graph. The coefficient file has to be in the temporary
// machine directory before the base SetUp makes the engine, or there would be no coefficients to
// read.
class HeadphoneRoomRender : public fxrender::RenderTest {
 protected:
  void SetUp() override {
    machine = sim::MachineDirectory::CreateTemporary();
    ASSERT_NE(machine, nullptr);
    sim::SetCurrentMachineDirectory(machine.get());
    ASSERT_TRUE(rvifltr::WriteFile(machine->SystemRoot() / "System32" / "RviFltr.dll", fxtest::GeneratedFile()));
    fxrender::RenderTest::SetUp();
    ASSERT_NE(engine->coefficients, nullptr);
    speaker = Query<IFxDolbyVirtualSpeaker>(IID_IFxDolbyVirtualSpeaker);
  }
  void TearDown() override {
    // The engine is taken down while its machine directory is still current; the directory object
    // itself is destroyed later, with the fixture.
    fxrender::RenderTest::TearDown();
    sim::SetCurrentMachineDirectory(nullptr);
  }

  // Left output of `blocks` blocks of a six-channel mix in virtual-speaker mode with `room`.
  std::vector<float> LeftOutput(ULONG room, const fxrender::Signal& signal, int blocks) {
    // The switch and the room are set before Make builds the node.
    EXPECT_EQ(speaker->Enable(1), S_OK);
    EXPECT_EQ(speaker->SetRoom(room), S_OK);
    Make({4, 48000, 6, kFxSampleFloat});
    mix->signal = signal;
    std::vector<float> left;
    for (int b = 0; b < blocks; ++b) {
      const auto frames = RenderFloat();
      // The rendered frames are interleaved stereo, so every second value, from 0 on, is the left
      // ear.
      for (size_t n = 0; n < frames.size(); n += 2) left.push_back(frames[n]);
    }
    return left;
  }

  std::unique_ptr<sim::MachineDirectory> machine;
  IFxDolbyVirtualSpeaker* speaker = nullptr;
};

TEST_F(HeadphoneRoomRender, VirtualSpeakerRoomFourIsThePlainMatrixAndRoomFiveTheLargeRoom) {
  const auto plain = LeftOutput(4, [](int c, ULONG n) { return c == 0 ? 1000.0f : 0.0f; }, 12);
  // The first 512 samples are skipped to get past the 384-sample delay. The tolerance is about 3.3
  // on a level of 1000.
  for (size_t n = 512; n < plain.size(); ++n) ASSERT_NEAR(plain[n], 1000.0f, 1e-4 * 32768) << n;

  const auto room = LeftOutput(5, [](int c, ULONG n) { return c == 0 && n == 0 ? 20000.0f : 0.0f; }, 72);
  // The decay is measured with bounds of 1584 and 7552, both counted from beyond the 384-sample
  // delay, and may differ from the room's nominal time by 20 percent.
  EXPECT_NEAR(fxtest::MeasuredT60(room, 384 + 1200, 384 + 7168), rvifltr::RoomT60(5), 0.2 * rvifltr::RoomT60(5));
}

}  // namespace
