// The framework's objects, message maps, windows and controls driven on the simulated PC.
#include "platform/mfc/tests/framework_test_support.h"

namespace {

using namespace mfc_test;
constexpr WORD kProgressId = sample::kProgressId;

TEST_F(FrameworkTest, AProgressBarKeepsItsPositionInsideItsRangeAndStepsRoundIt) {
  CWnd host;
  // The host is never shown and needs no UI thread, since the calls below send their messages
  // directly.
  ASSERT_TRUE(host.CreateEx(0, AfxRegisterWndClass(0), u"host", WS_POPUP, 0, 0, 300, 100, nullptr, nullptr));
  CProgressCtrl bar;
  ASSERT_TRUE(bar.Create(WS_VISIBLE, CRect(10, 10, 210, 30), &host, kProgressId));
  int low = -1, high = -1;
  bar.GetRange(low, high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 100);
  // SetPos answers the position before the call: first 0, then 2. The 9 is held at 3 and the -4 at
  // 0.
  bar.SetRange(0, 3);
  EXPECT_EQ(bar.SetPos(2), 0);
  EXPECT_EQ(bar.GetPos(), 2);
  EXPECT_EQ(bar.SetPos(9), 2) << "the previous position";
  EXPECT_EQ(bar.GetPos(), 3) << "held at the top of the range";
  bar.SetPos(-4);
  EXPECT_EQ(bar.GetPos(), 0);

  // 200000 does not fit the 16-bit limits of SetRange. The old position 0 lies below the new range
  // and moves up to 100.
  bar.SetRange32(100, 200000);
  bar.GetRange(low, high);
  EXPECT_EQ(low, 100);
  EXPECT_EQ(high, 200000);
  EXPECT_EQ(bar.GetPos(), 100) << "moved into the new range";
  // FALSE asks for the upper limit; TRUE would ask for the lower one.
  EXPECT_EQ(bar.SendMessage(PBM_GETRANGE, FALSE, 0), 200000);

  bar.SetRange(0, 100);
  // SetStep answers the previous step, here the default of 10.
  EXPECT_EQ(bar.SetStep(30), 10);
  bar.SetPos(50);
  // StepIt also answers the old position. The first step goes from 50 to 80; the next would reach
  // 110 and comes round to 10.
  EXPECT_EQ(bar.StepIt(), 50);
  EXPECT_EQ(bar.GetPos(), 80);
  bar.StepIt();
  EXPECT_EQ(bar.GetPos(), 10) << "past the end it starts over";
  EXPECT_EQ(bar.OffsetPos(5), 10);
  EXPECT_EQ(bar.GetPos(), 15);
  host.DestroyWindow();
}

}  // namespace

namespace {

TEST(CStringTest, FormatsComparesSearchesAndLendsItsBuffer) {
  CString text;
  text.Format(u"%s %d of %u", u"Block", -3, 12u);
  EXPECT_EQ(text, u"Block -3 of 12");
  EXPECT_EQ(text.Compare(u"Block"), 1);
  EXPECT_EQ(CString(u"abc").Compare(u"abd"), -1);
  EXPECT_EQ(CString(u"Firmware.BIN").CompareNoCase(u"firmware.bin"), 0);
  CString upper(u"fw-\u00e9.bin");
  upper.MakeUpper();
  EXPECT_EQ(upper, u"FW-\u00c9.BIN");
  // In "Block -3 of 12" the first o is at 2 and "of" begins at 9.
  EXPECT_EQ(text.Find(u'o'), 2);
  EXPECT_EQ(text.Find(u"of"), 9);
  EXPECT_EQ(text.Find(u'x'), -1);
  EXPECT_EQ(text.Find(u'o', 99), -1) << "a start past the end";
  EXPECT_EQ(text.Left(5), u"Block");
  // Counts and starts beyond the end are cut to what is there: Left gives the whole text, Mid from
  // 40 an empty one.
  EXPECT_EQ(text.Left(99), text);
  EXPECT_EQ(text.Mid(6), u"-3 of 12");
  EXPECT_EQ(text.Mid(6, 2), u"-3");
  EXPECT_EQ(text.Mid(40, 2), u"");
  EXPECT_EQ(text.Right(2), u"12");
  // The buffer may be written directly until ReleaseBuffer. Called without a length, that finds
  // the new length from the terminator, so buffer[2] must be set first.
  LPWSTR buffer = text.GetBuffer(64);
  buffer[0] = u'O';
  buffer[1] = u'K';
  buffer[2] = u'\0';
  text.ReleaseBuffer();
  EXPECT_EQ(text, u"OK");
  EXPECT_EQ(text.GetLength(), 2);
  text.GetBuffer(8)[1] = u'!';
  // Here the length is given, so no terminator is looked for: "OK" with its second character
  // replaced becomes "O!".
  text.ReleaseBuffer(2);
  EXPECT_EQ(text, u"O!");
  EXPECT_EQ(CString(u"a") + u"b" + CString(u"c"), u"abc");
}

}  // namespace
