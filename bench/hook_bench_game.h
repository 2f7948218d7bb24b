// The set-up the hook DLL's benches share: a fresh machine directory, the booted card, a 32-bit game
// process with "dsound.dll" loaded and the hook settings cleared (logging off), torn down in reverse.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hookdll/hook_state.h"
#include "outside/asiohost/sound_card_boot.h"
#include "platform/dsound/dsound.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"

namespace bench {

class HookBenchGame {
 public:
  // Null with the reason in *error when the card did not start or the stand-in did not load.
  static std::unique_ptr<HookBenchGame> Start(std::string* error) {
    sim::AddModuleDirectory(RV_DSOUND_DIR);
    std::unique_ptr<HookBenchGame> game(new HookBenchGame);
    game->card_ = BootedSoundCard::Start("ref_a_codec_a", error);
    if (!game->card_) return nullptr;
    game->process_ = sim::CreateUserProcess("game.exe", true);
    game->scope_ = std::make_unique<sim::ProcessScope>(game->process_);
    HookSettings = HookSettingsRecord{};
    SetHookProcessName("C:\\Games\\game.exe");
    game->dsound_ = LoadLibraryW(u"dsound.dll");
    game->create8_ = game->dsound_ ? reinterpret_cast<LPFNDIRECTSOUNDCREATE8>(
                                         GetProcAddress(game->dsound_, MAKEINTRESOURCEA(11)))
                                   : nullptr;
    if (!game->create8_) {
      *error = "no DirectSoundCreate8 in dsound.dll";
      return nullptr;
    }
    return game;
  }
  ~HookBenchGame() {
    if (dsound_) FreeLibrary(dsound_);
    scope_.reset();
    if (process_) sim::EndUserProcess(process_);
    card_.reset();
    sim::SetCurrentMachineDirectory(nullptr);
  }
  // The stand-in's own DirectSoundCreate8, called in the game process (which is current until the end).
  LPFNDIRECTSOUNDCREATE8 Create8() const { return create8_; }

 private:
  HookBenchGame() : machine_(sim::MachineDirectory::CreateTemporary()) {
    sim::SetCurrentMachineDirectory(machine_.get());
  }

  std::unique_ptr<sim::MachineDirectory> machine_;
  std::unique_ptr<BootedSoundCard> card_;
  PEPROCESS process_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
  HMODULE dsound_ = nullptr;
  LPFNDIRECTSOUNDCREATE8 create8_ = nullptr;
};

inline double MedianOf(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace bench
