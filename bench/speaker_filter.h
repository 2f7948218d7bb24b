// For benchmarks that drive the speaker endpoint's wave filter on the simulated card: a wave miniport
// creator that makes the driver's miniports and keeps the speaker's (endpoint 0), without a reference, and
// the card booted with it.
#pragma once

#include <memory>
#include <string>

#include "driver/core/driver_entry.h"
#include "driver/core/wave_miniport.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/portcls/sound_card.h"

namespace bench {

inline CKernelLibWaveCyclic*& SpeakerFilter() {
  static CKernelLibWaveCyclic* speaker = nullptr;
  return speaker;
}

inline NTSTATUS CreateSpeakerRecorded(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool,
                                      ULONG endpoint) {
  NTSTATUS status = CreateMiniportWaveCyclic(unknown, classId, outer, pool, endpoint);
  if (NT_SUCCESS(status) && endpoint == 0) {
    PVOID wave = nullptr;
    (*unknown)->QueryInterface(IID_IMiniportWaveCyclic, &wave);
    static_cast<IMiniportWaveCyclic*>(wave)->Release();
    SpeakerFilter() = static_cast<CKernelLibWaveCyclic*>(static_cast<IMiniportWaveCyclic*>(wave));
  }
  return status;
}

// The simulated card in a machine directory of its own, booted with the speaker's filter recorded; the
// card goes first, then the creators and the directory.
class SpeakerCard {
 public:
  SpeakerCard() {
    sim::RunPending();
    directory_ = sim::MachineDirectory::CreateTemporary();
    sim::SetCurrentMachineDirectory(directory_.get());
    SetEndpointMiniportCreators(nullptr, &CreateSpeakerRecorded);
    card_ = std::make_unique<sim::SoundCard>(&DriverEntry, u"RVHDAudio", &error_);
    booted_ = card_->Valid() && NT_SUCCESS(card_->Node().Boot()) && SpeakerFilter();
  }
  ~SpeakerCard() {
    card_.reset();
    SetEndpointMiniportCreators(nullptr, nullptr);
    sim::SetCurrentMachineDirectory(nullptr);
    SpeakerFilter() = nullptr;
  }
  SpeakerCard(const SpeakerCard&) = delete;
  SpeakerCard& operator=(const SpeakerCard&) = delete;

  // The driver started and its speaker filter is known.
  bool Booted() const { return booted_; }
  sim::SoundCard& Card() { return *card_; }

 private:
  std::unique_ptr<sim::MachineDirectory> directory_;
  std::string error_;
  std::unique_ptr<sim::SoundCard> card_;
  bool booted_ = false;
};

}  // namespace bench
