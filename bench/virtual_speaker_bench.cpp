// One step of the virtual speaker page's rotation end to end: the eight angle keys written through the
// driver instance and the configuration DLL stand-in into the driver's virtual-speaker positions, and the
// change reports queued for the window thread and handed over, against the 150 ms the panel leaves
// between two steps.
//
// Reported (medians of thread CPU time): step_us, and of_step = step_us / 150 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/card_panel.h"
#include "bench/median.h"
#include "bench/thread_cpu_time.h"
#include "panel/handlers/virtual_handler.h"

namespace {

constexpr double kStepUs = 150000.0;
constexpr float kStep = 0.035f;

struct Panel : bench::CardPanel {
  Panel() {
    if (!instance) return;
    ready = SelectSpeakerPage(u"SpeakerVirtual") && SwitchOnAtSpeaker(u"Enable_SS_LFX");
  }
  bool ready = false;
};

Panel& ThePanel() {
  static Panel* panel = new Panel();
  return *panel;
}

void BM_RotationStep(benchmark::State& state) {
  Panel& panel = ThePanel();
  if (!panel.ready) {
    state.SkipWithError("the panel did not reach the driver");
    return;
  }
  auto* page = new CSpeakerVirtualHandler();
  float angles[kVirtualSpeakers];
  for (int i = 0; i < kVirtualSpeakers; ++i) angles[i] = VirtualSpeakerTable[i].defaultAngle;
  std::vector<double> perStep;
  for (auto _ : state) {
    for (int i = 0; i < kVirtualSpeakers - 1; ++i) angles[i] += kStep;
    const double start = bench::CpuMicroseconds();
    page->OnSpeakerAnglesChanged(angles, FALSE);
    page->OnNotify(CVirtualHandler::kReportsPosted);
    perStep.push_back(bench::CpuMicroseconds() - start);
  }
  page->Release();
  int32_t degrees = 0;
  void* buffer = &degrees;
  if (panel.instance->GetPropertyOnEndpoint(1, u"SS_C_ANGLE", &buffer, kValueInteger, 4, nullptr, 0, 0, 0, 0) != 0 ||
      degrees != VirtualAngleKey(angles[0]))
    state.SkipWithError("the angles did not reach the driver");
  state.counters["step_us"] = bench::Median(perStep);
  state.counters["of_step"] = bench::Median(perStep) / kStepUs;
}
BENCHMARK(BM_RotationStep)->Iterations(201)->Unit(benchmark::kMicrosecond);

}  // namespace
