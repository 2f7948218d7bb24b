/*
 * A reverb double that logs the writes and mix flags it receives, while the shared script can
 * trace its calls and hold Block at a gate.
 */
#include "driver/engine/tests/module_test_support.h"

#include <cstring>

namespace fxtest {

ReverbScript RecordingReverb::script;
RecordingReverb* RecordingReverb::last = nullptr;
int RecordingReverb::live = 0;

IFxModuleReverb* RecordingReverb::Make() {
  last = new RecordingReverb;
  ++live;
  return last;
}

void RecordingReverb::Destroy() {
  if (script.trace) script.trace->push_back("freed");
  // Freeing an older instance leaves the pointer to the newest one intact.
  if (last == this) last = nullptr;
  --live;
  delete this;
}

void RecordingReverb::WriteListener(ULONG property, const void* value) {
  ULONG word = 0;
  std::memcpy(&word, value, sizeof word);
  writes.push_back({property, word});
}

void RecordingReverb::Block(ULONG mix) {
  mixFlags.push_back(mix);
  if (!script.gate) return;
  if (script.trace) script.trace->push_back("inside");
  // There is no timeout, so the caller stays inside until the test signals the gate.
  KeWaitForSingleObject(script.gate, Executive, KernelMode, FALSE, nullptr);
  if (script.trace) script.trace->push_back("left");
}

}  // namespace fxtest
