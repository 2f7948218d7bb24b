// One slider notification of the headphone volume page on a locked pair, end to end: the reads of both
// scalars and the lock, the two scalar writes, the decibel and range reads and both boxes' texts, against
// a configuration DLL of the tests that answers at once. Reported per notification as the median thread CPU
// time of batches (per_move_us), its share of a 0.8 ms budget (5% of a 16 ms frame, so that the DLL and the
// kernel dominate a real move: of_budget), and its ratio to the same notification on an unlocked pair
// (of_unlocked: one write, half the reads) and to the driver-instance calls of the locked move made alone
// (of_calls: what the page adds over its driver traffic).
#include <benchmark/benchmark.h>

#include "bench/fixture_page.h"
#include "panel/handlers/vol_handler.h"

namespace {

constexpr int kBatch = 200;
constexpr double kBudgetUs = 800;

struct Page {
  Page() : page(u"apoHeadPhoneVol.rvl") {
    page.Answer(u"GetMaxVol", u"0");
    page.Answer(u"GetMinVol", u"-46.5");
    page.Answer(u"VolumeControl", u"-6.75");
    page.Answer(u"VolumeScalarControl", u"0.4");
    handler = dynamic_cast<CVolHandler*>(page.Build());
    if (handler) handler->OnInitialize();
  }
  void Lock(bool on) {
    const int32_t value = on ? 1 : 0;
    page.Driver()->SetProperty(u"__Balance", &value, kValueInteger, 0, nullptr, 0, 0);
  }
  bench::FixturePage page;
  CVolHandler* handler = nullptr;
};

Page& ThePage() {
  static Page* page = new Page();
  return *page;
}

// The driver-instance calls of one locked move, made without the page.
double CallsAloneUs() {
  CDriverInstance* driver = ThePage().page.Driver();
  return bench::MedianPerMove(nullptr, kBatch, [&](int i) {
    float value = 0;
    void* buffer = &value;
    int32_t channel = 0, partner = 1, lock = 0;
    void* args = &channel;
    void* partnerArgs = &partner;
    void* lockBuffer = &lock;
    driver->GetProperty(u"VolumeScalarControl", &buffer, kValueFloat, 0, &args, 0, 0, 1, 0);
    driver->GetProperty(u"VolumeScalarControl", &buffer, kValueFloat, 0, &partnerArgs, 0, 0, 1, 0);
    driver->GetProperty(u"__Balance", &lockBuffer, kValueInteger, 0, nullptr, 0, 0, 1, 0);
    const float scalar = float(i % 100) / 100;
    driver->SetProperty(u"VolumeScalarControl", &scalar, kValueFloat, 0, &channel, 0, 0);
    driver->SetProperty(u"VolumeScalarControl", &scalar, kValueFloat, 0, &partner, 0, 0);
    for (void** a : {&args, &partnerArgs}) {
      driver->GetProperty(u"VolumeControl", &buffer, kValueFloat, 0, a, 0, 0, 1, 0);
      driver->GetProperty(u"GetMaxVol", &buffer, kValueFloat, 0, nullptr, 0, 0, 1, 0);
      driver->GetProperty(u"GetMinVol", &buffer, kValueFloat, 0, nullptr, 0, 0, 1, 0);
    }
  });
}

void BM_LockedPairSliderMove(benchmark::State& state) {
  Page& p = ThePage();
  if (!p.handler) {
    state.SkipWithError("the page was not built");
    return;
  }
  auto move = [&](int i) { p.handler->OnSliderPosChanged(u"LeftChannel", float(i % 100), 0); };
  p.Lock(false);
  const double unlocked = bench::MedianPerMove(nullptr, kBatch, move);
  const double calls = CallsAloneUs();
  p.Lock(true);
  const double us = bench::MedianPerMove(&state, kBatch, move);
  state.counters["per_move_us"] = us;
  state.counters["of_budget"] = us / kBudgetUs;
  state.counters["of_unlocked"] = us / unlocked;
  state.counters["of_calls"] = us / calls;
}
BENCHMARK(BM_LockedPairSliderMove)->Iterations(21)->Unit(benchmark::kMicrosecond);

}  // namespace
