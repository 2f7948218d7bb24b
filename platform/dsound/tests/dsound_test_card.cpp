/*
 * Boots a simulated machine and turns the raw PCM recorded at its front speaker converter into
 * doubles a test can measure. The constructor boots, sets the speaker format and then attaches the
 * recorder; the other methods work on that machine and recorder. The list behind
 * wave_test::Filters() lives outside the object, so one card's teardown empties it for any other.
 * FeatureRecordAt needs no card object: it goes through the Win32 device calls.
 */
#include "platform/dsound/tests/dsound_test_card.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_filter_properties.h"
#include "platform/hw/codec_ids.h"
#include "platform/win32/device_io.h"

namespace dsound_test {
namespace {

constexpr ULONG kSpeaker = 0;
constexpr UCHAR kSpeakerFrontConverter = 0x02;

class Card final : public TestCard {
 public:
  explicit Card(bool boardD) {
    core_test::MachineSetup setup;
    if (boardD) {
      setup.codecVendorId = product_ids::kCodecC;
      setup.subsystemId = product_ids::kBoardD;
    }
    machine_ = wave_test::BootWithRecordedFilters(setup);
    if (!wave_test::Filters().empty() && wave_test::Filters()[kSpeaker]) {
      EXPECT_EQ(wave_test::Filters()[kSpeaker]->SetCurrentFormat(wave_test::Extensible(2, 48000, 16, 16)),
                STATUS_SUCCESS);
    }
    speaker_ = wave_test::RecordConverter(*machine_, kSpeakerFrontConverter);
  }
  // The machine goes down first, while the filter list and miniport creators it was booted with
  // are still in place.
  ~Card() override {
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
  }
  Stereo Speaker() override {
    const sim::hw::PcmFormat format = speaker_->Format();
    const std::vector<BYTE> bytes = speaker_->Data();
    Stereo out;
    const size_t width = format.containerBits / 8;
    if (!width || !format.channels) return out;
    // Counts whole frames only: 10 bytes of 16-bit stereo give two frames, and the last 2 bytes
    // are dropped.
    for (size_t f = 0; (f + 1) * width * format.channels <= bytes.size(); ++f) {
      for (int c = 0; c < 2; ++c) {
        // The stride is the full channel count, so channels past the second are skipped.
        const BYTE* at = bytes.data() + (f * format.channels + size_t(c)) * width;
        double x;
        if (width == 2) {
          // memcpy because a byte buffer promises no alignment. 16384 becomes 0.5 and -32768
          // becomes -1.0.
          SHORT s;
          std::memcpy(&s, at, 2);
          x = s / 32768.0;
        } else {
          LONG s;
          std::memcpy(&s, at, 4);
          x = s / 2147483648.0;
        }
        (c ? out.right : out.left).push_back(x);
      }
    }
    return out;
  }
  void ClearSpeaker() override { speaker_->Clear(); }
  void ToneAtMicrophones(double hertz) override {
    // A pin that no converter feeds counts as an input; driven output pins keep their source.
    for (const auto& group : machine_->Codec().Description().groups)
      for (const auto& widget : group.widgets)
        if (widget.type == sim::hw::WidgetType::Pin && machine_->Codec().ConverterFeeding(widget.nid) == 0)
          machine_->Codec().SetSource(widget.nid, std::make_shared<sim::hw::ToneSource>(hertz, 0.5));
  }

 private:
  std::unique_ptr<core_test::CoreMachine> machine_;
  std::shared_ptr<sim::hw::MemoryRecorder> speaker_;
};

}  // namespace

std::unique_ptr<TestCard> TestCard::Boot(bool boardD) { return std::make_unique<Card>(boardD); }

bool FeatureRecordAt(PEPROCESS process, const std::u16string& path, RvFeatureFlags* record) {
  // Must precede the open, so that open, request and close all run inside the scope.
  sim::ProcessScope scope(process);
  HANDLE device = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  KSPROPERTY request{KSPROPSETID_RvPrivate, KSPROPERTY_RVPRIVATE_FEATURES, KSPROPERTY_TYPE_GET};
  DWORD returned = 0;
  // A failed request cannot leave stale flags, but a failed open returns earlier with the record
  // untouched.
  std::memset(record, 0, sizeof *record);
  const BOOL ok =
      DeviceIoControl(device, IOCTL_KS_PROPERTY, &request, sizeof request, record, sizeof *record, &returned, nullptr);
  CloseHandle(device);
  // A shorter answer counts as failure too.
  return ok && returned == sizeof *record;
}

}  // namespace dsound_test
