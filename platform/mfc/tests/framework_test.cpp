// The framework's objects, message maps, windows and controls driven on the simulated PC.
#include <gtest/gtest.h>

#include "platform/gui/sim_gui.h"
#include "platform/kernel/scheduler.h"
#include "platform/mfc/afxcmn.h"
#include "platform/win32/process.h"

namespace {

constexpr WORD kDialogId = 102;
constexpr WORD kProgressId = 1014;
constexpr WORD kNameId = 1003;

void FillResources(sim::gui::ResourceTable& table) {
  sim::gui::DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  dialog.caption = u"Update";
  dialog.x = 0;
  dialog.y = 0;
  dialog.cx = 200;
  dialog.cy = 100;
  dialog.items = {
      {u"Edit", u"", kNameId, WS_VISIBLE | WS_TABSTOP | ES_READONLY, WS_EX_CLIENTEDGE, 10, 10, 100, 12},
      {u"msctls_progress32", u"", kProgressId, WS_VISIBLE, 0, 10, 30, 180, 10},
      {u"Button", u"OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 90, 80, 50, 14},
      {u"Button", u"Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 0, 145, 80, 50, 14},
  };
  table.AddDialog(MAKEINTRESOURCEW(kDialogId), dialog);
}

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::gui::DefineResources(u"Tessary.exe", FillResources);
    process_ = sim::CreateUserProcess("Tessary");
    scope_ = new sim::ProcessScope(process_);
  }
  void TearDown() override {
    delete scope_;
    sim::EndUserProcess(process_);
  }
  PEPROCESS process_ = nullptr;
  sim::ProcessScope* scope_ = nullptr;
};

TEST_F(FrameworkTest, AProgressBarKeepsItsPositionInsideItsRangeAndStepsRoundIt) {
  CWnd host;
  ASSERT_TRUE(host.CreateEx(0, AfxRegisterWndClass(0), u"host", WS_POPUP, 0, 0, 300, 100, nullptr, nullptr));
  CProgressCtrl bar;
  ASSERT_TRUE(bar.Create(WS_VISIBLE, CRect(10, 10, 210, 30), &host, kProgressId));
  int low = -1, high = -1;
  bar.GetRange(low, high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 100);
  bar.SetRange(0, 3);
  EXPECT_EQ(bar.SetPos(2), 0);
  EXPECT_EQ(bar.GetPos(), 2);
  EXPECT_EQ(bar.SetPos(9), 2) << "the previous position";
  EXPECT_EQ(bar.GetPos(), 3) << "held at the top of the range";
  bar.SetPos(-4);
  EXPECT_EQ(bar.GetPos(), 0);

  bar.SetRange32(100, 200000);
  bar.GetRange(low, high);
  EXPECT_EQ(low, 100);
  EXPECT_EQ(high, 200000);
  EXPECT_EQ(bar.GetPos(), 100) << "moved into the new range";
  EXPECT_EQ(bar.SendMessage(PBM_GETRANGE, FALSE, 0), 200000);

  bar.SetRange(0, 100);
  EXPECT_EQ(bar.SetStep(30), 10);
  bar.SetPos(50);
  EXPECT_EQ(bar.StepIt(), 50);
  EXPECT_EQ(bar.GetPos(), 80);
  bar.StepIt();
  EXPECT_EQ(bar.GetPos(), 10) << "past the end it starts over";
  EXPECT_EQ(bar.OffsetPos(5), 10);
  EXPECT_EQ(bar.GetPos(), 15);
  host.DestroyWindow();
}

}  // namespace
