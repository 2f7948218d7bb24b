// The booted card for the DirectSound tests, kept apart from the COM side (the kernel's IUnknown and
// COM's never meet in one source file): the driver on the card's full fixture (or another board), the
// speaker endpoint at 48 kHz stereo, a recorder at its jack and a tone at the microphone jacks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/core/feature_record.h"
#include "platform/base/types.h"
#include "platform/kernel/object.h"

namespace dsound_test {

struct Stereo {
  std::vector<double> left, right;
};

class TestCard {
 public:
  // `boardD`: codec C on board D instead of the full fixture's own board.
  static std::unique_ptr<TestCard> Boot(bool boardD = false);
  virtual ~TestCard() = default;
  // The speaker jack since the last Clear, in [-1, 1).
  virtual Stereo Speaker() = 0;
  virtual void ClearSpeaker() = 0;
  // A tone at every microphone jack.
  virtual void ToneAtMicrophones(double hertz) = 0;
};

// The feature record through KSPROPSETID_RvPrivate id 1 on a device path opened with CreateFileW from
// `process`; false when the open or the request fails.
bool FeatureRecordAt(PEPROCESS process, const std::u16string& path, RvFeatureFlags* record);

}  // namespace dsound_test
