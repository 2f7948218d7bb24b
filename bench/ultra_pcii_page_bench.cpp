// One slider notification of the headphone Ultra PC II page, end to end: the level's write, the page's
// refresh with its sixteen reads and every control it updates, against a configuration DLL of the tests
// that answers at once. Reported per notification as the median thread CPU time of batches
// (per_move_us), its share of a 0.8 ms budget (5% of a 16 ms frame: of_budget), and its ratio to the same
// driver-instance calls made alone (of_calls: what the page adds over its driver traffic).
#include <benchmark/benchmark.h>

#include "bench/fixture_page.h"
#include "panel/handlers/dts_ultra_pcii_handler.h"

namespace {

constexpr int kBatch = 200;
constexpr double kBudgetUs = 800;

struct Page {
  Page() : page(u"apoHeadPhoneDTSUltraPCII.rvl") {
    // Stereo, the master switch and every effect on: the whole main content is updated.
    page.Answer(u"DevChannelNumControl", u"2");
    page.Answer(u"DolbyDigitalLiveControl", u"0");
    for (const char16_t* key : {u"Enable_UltraPCIIPlus", u"DTSUPCII_LEQ_Enable", u"DTSUPCII_Boost_Enable",
                                u"DTSUPCII_Symmetry_Enable", u"DTSUPCII_ADE_Enable", u"DTSUPCII_S2_Enable",
                                u"DTSUPCII_Bass_Enable", u"DTSUPCII_S2_Mode"})
      page.Answer(key, u"1");
    page.Answer(u"DTSUPCII_Boost_Level", u"4");
    for (const char16_t* key : {u"DTSUPCII_LEQ_LF_Level", u"DTSUPCII_LEQ_HF_Level", u"DTSUPCII_S2_VoiceGain",
                                u"DTSUPCII_S2_StageExpansion", u"DTSUPCII_Bass_Level"})
      page.Answer(key, u"0.5");
    handler = dynamic_cast<CDTSUltraPCIIHandler*>(page.Build());
    if (handler) {
      handler->OnInitialize();
      if (handler->Settings().enable != 1 || handler->Settings().bass != 1) handler = nullptr;
    }
  }
  bench::FixturePage page;
  CDTSUltraPCIIHandler* handler = nullptr;
};

Page& ThePage() {
  static Page* page = new Page();
  return *page;
}

// The driver-instance calls of one notification, made without the page: one write and sixteen reads.
double CallsAloneUs() {
  CDriverInstance* driver = ThePage().page.Driver();
  return bench::MedianPerMove(nullptr, kBatch, [&](int i) {
    const float level = float(i % 100) / 100;
    driver->SetProperty(u"DTSUPCII_Bass_Level", &level, kValueFloat, 4, nullptr, 0, 0);
    int32_t number = 0;
    void* buffer = &number;
    driver->GetProperty(u"DevChannelNumControl", &buffer, kValueSwitch, 2, nullptr, 0, 0, 1, 0);
    driver->GetProperty(u"DolbyDigitalLiveControl", &buffer, kValueSwitch, 4, nullptr, 0, 0, 1, 0);
    for (const char16_t* key : {u"Enable_UltraPCIIPlus", u"DTSUPCII_LEQ_Enable", u"DTSUPCII_Boost_Enable",
                                u"DTSUPCII_Symmetry_Enable", u"DTSUPCII_ADE_Enable", u"DTSUPCII_S2_Enable",
                                u"DTSUPCII_Bass_Enable", u"DTSUPCII_Boost_Level"})
      driver->GetProperty(key, &buffer, kValueSwitch, 4, nullptr, 0, 0, 1, 0);
    driver->GetProperty(u"DTSUPCII_S2_Mode", &buffer, kValueInteger, 4, nullptr, 0, 0, 1, 0);
    for (const char16_t* key : {u"DTSUPCII_LEQ_LF_Level", u"DTSUPCII_LEQ_HF_Level", u"DTSUPCII_S2_VoiceGain",
                                u"DTSUPCII_S2_StageExpansion", u"DTSUPCII_Bass_Level"})
      driver->GetProperty(key, &buffer, kValueFloat, 4, nullptr, 0, 0, 1, 0);
  });
}

void BM_UltraPCIISliderNotification(benchmark::State& state) {
  Page& p = ThePage();
  if (!p.handler) {
    state.SkipWithError("the page was not built");
    return;
  }
  const double calls = CallsAloneUs();
  const double us = bench::MedianPerMove(&state, kBatch, [&](int i) {
    p.handler->OnSliderPosChanged(u"BassEnhancementLevel", float(i % 100) / 100, 0);
  });
  state.counters["per_move_us"] = us;
  state.counters["of_budget"] = us / kBudgetUs;
  state.counters["of_calls"] = us / calls;
}
BENCHMARK(BM_UltraPCIISliderNotification)->Iterations(21)->Unit(benchmark::kMicrosecond);

}  // namespace
