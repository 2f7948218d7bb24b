// The popup menu's glow and the drop list's opening: one glow tick of a hovered 220 x 24 row at its
// tenth layer (nine highlight layers on the repainted menu, the row drawn hovered with its own, and the
// present) against its 5 ms budget, and opening a list of 50 items under its combo box (layout, shape,
// paint of the visible rows and present). A plain present of each window is the floor measured beside.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/skin_bench_process.h"
#include "panel/ui/controls/skin_combo_box.h"
#include "panel/ui/controls/skin_drop_list.h"
#include "panel/ui/controls/skin_menu.h"
#include "panel/ui/controls/skin_menu_item.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/input.h"

namespace {

struct Scene {
  bench::SkinBenchProcess base;
  std::unique_ptr<panel_testing::SkinTestHost> host;
  std::unique_ptr<CxSkinMenu> menu;
  CxSkinComboBox* combo = nullptr;

  Scene() {
    host = std::make_unique<panel_testing::SkinTestHost>(400, 300);
    menu = std::make_unique<CxSkinMenu>();
    menu->SetOwnsTree(TRUE);
    menu->Create(CxSkinMenu::kTemplateId, &host->Dialog());
    IxSkinMenu* m = menu.get();
    m->SetMaxWidth(220);
    m->SetDynamicWidth(FALSE);
    for (int i = 0; i < 4; ++i) {
      auto* item = new CxSkinMenuItem;
      item->SetName(u"Row");
      item->SetText(u"A glowing menu row");
      item->SetEffect(CxSkinMenuItem::kEffectGlow);
      item->SetId(i + 1);
      m->AddItem(item);
    }
    m->TrackPopup(500, 200);

    combo = new CxSkinComboBox;
    IxSkinComboBox* c = combo;
    c->SetLabelRect(4, 0, 96, 24);
    c->SetItemHeight(20);
    c->SetDropListHeight(200);
    for (int i = 0; i < 50; ++i) c->AddString(u"List item number " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)));
    host->Add(combo, RECT{20, 20, 144, 44});
    host->Root().Invalidate(TRUE);
  }
  HWND Menu() const { return menu->m_hWnd; }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_MenuGlowTickOfTenLayers(benchmark::State& state) {
  Scene& scene = TheScene();
  const HWND menu = scene.Menu();
  for (auto _ : state) {
    state.PauseTiming();
    // Outside the window and back onto the first row: the animation starts over; nine ticks bring it to the tenth.
    ::SendMessageW(menu, WM_MOUSEMOVE, 0, MAKELPARAM(300, 300));
    ::SendMessageW(menu, WM_MOUSEMOVE, 0, MAKELPARAM(100, 12));
    for (int tick = 0; tick < 9; ++tick) ::SendMessageW(menu, WM_TIMER, CxSkinMenu::kGlowTimer, 0);
    state.ResumeTiming();
    ::SendMessageW(menu, WM_TIMER, CxSkinMenu::kGlowTimer, 0);
  }
  state.counters["budget_ms"] = 5;
}
BENCHMARK(BM_MenuGlowTickOfTenLayers)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PeerMenuPresent(benchmark::State& state) {
  Scene& scene = TheScene();
  ::SendMessageW(scene.Menu(), WM_MOUSEMOVE, 0, MAKELPARAM(300, 300));
  for (auto _ : state) scene.menu->GetRoot().Invalidate(TRUE);
}
BENCHMARK(BM_PeerMenuPresent)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_OpenListOf50Items(benchmark::State& state) {
  Scene& scene = TheScene();
  for (auto _ : state) {
    scene.combo->OnButtonClick(u"");
    state.PauseTiming();
    ::SendMessageW(scene.combo->GetDropList()->m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
    scene.host->Pump();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenListOf50Items)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PeerHostPresent(benchmark::State& state) {
  Scene& scene = TheScene();
  for (auto _ : state) scene.host->Root().Invalidate(TRUE);
}
BENCHMARK(BM_PeerHostPresent)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
