// An echo reverb double for the effect-module tests: it records what the modules ask of it, can refuse its
// initialisation, and can hold a block until a gate opens.
#pragma once

#include <string>
#include <vector>

#include "driver/engine/fx_module_reverb.h"
#include "platform/kernel/dispatcher.h"

namespace fxtest {

struct ReverbScript {
  HRESULT initResult = S_OK;
  KEVENT* gate = nullptr;  // a block waits for it when set
  std::vector<std::string>* trace = nullptr;
};

class RecordingReverb final : public IFxModuleReverb {
 public:
  struct Write {
    ULONG property;
    ULONG word;
  };

  HRESULT Init(CFxEngine*) override { return script.initResult; }
  void Process16(SHORT*, SHORT*, ULONG mix) override { Block(mix); }
  void ProcessFloat(float*, float*, ULONG mix) override { Block(mix); }
  void ApplyPreset(const FxI3dl2ListenerRecord& record) override { presets.push_back(record); }
  HRESULT SetLevel(LONG value) override {
    levels.push_back(value);
    return S_OK;
  }
  void WriteListener(ULONG property, const void* value) override;
  void CommitListener() override { ++commits; }
  void ApplyListener() override { ++applies; }
  void ClearListenerPending() override { ++clears; }
  void Destroy() override;

  static IFxModuleReverb* Make();

  static ReverbScript script;
  static RecordingReverb* last;  // the latest made, while it lives
  static int live;

  std::vector<Write> writes;
  std::vector<FxI3dl2ListenerRecord> presets;
  std::vector<LONG> levels;
  std::vector<ULONG> mixFlags;
  int commits = 0;
  int applies = 0;
  int clears = 0;

 private:
  void Block(ULONG mix);
};

}  // namespace fxtest
