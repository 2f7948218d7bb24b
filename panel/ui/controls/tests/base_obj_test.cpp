// The skin exception's message and the image-set element: loading with its failures, hit test and the
// disabled drawing.
#include <gtest/gtest.h>

#include "panel/ui/controls/base_obj.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/gdiplus/gdiplus.h"

namespace {

using panel_testing::SkinTest;

// The length counts the terminator too: "abc" needs 4 characters, so a length of 3 is refused with
// the buffer left as it was, and 4 is enough. A null buffer is refused even with a length of 8.
TEST(SkinExceptionTest, ErrorMessageNeedsABufferLongerThanTheMessage) {
  const CxSkinControlsException e(u"abc");
  WCHAR buffer[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
  UINT help = 77;
  EXPECT_FALSE(e.GetErrorMessage(nullptr, 8, &help));
  EXPECT_FALSE(e.GetErrorMessage(buffer, 3, &help)) << "not longer than the message";
  EXPECT_EQ(buffer[0], u'x');
  EXPECT_TRUE(e.GetErrorMessage(buffer, 4, &help));
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_EQ(help, 77u) << "the help context is left alone";
  EXPECT_EQ(CxSkinControlsException(static_cast<LPCWSTR>(nullptr)).GetMessage(), u"");
  // The runtime class is the base's, so code that tells exceptions apart by this name sees a plain
  // CException; the tests here catch by C++ type instead.
  EXPECT_EQ(std::string(e.GetRuntimeClass()->m_lpszClassName), "CException");
}

using BaseObjTest = SkinTest;

TEST_F(BaseObjTest, NullKeepsTheImagesAndAMissingImageThrowsAfterTheOnesBefore) {
  const std::u16string normal = PutImage("Skin\\Normal.png", 20, 10, 0xFFFF0000);
  const std::u16string over = PutImage("Skin\\Over.png", 20, 10, 0xFF00FF00);
  CBaseObj icon;
  ASSERT_TRUE(icon.setSkinImages(normal, over, u"", u"", u"", POINT{-1, -1}));
  EXPECT_EQ(icon.GetCentre().x, 10) << "a negative centre becomes the image's middle";
  EXPECT_EQ(icon.GetCentre().y, 5);
  EXPECT_EQ(icon.GetRect().right, 20);
  // The pointer is kept to show that a refused call leaves the same bitmap object in place, not a
  // reloaded copy. Both u"Null" and an empty normal path return FALSE without throwing.
  Gdiplus::Bitmap* kept = icon.GetStateImage(0);
  EXPECT_FALSE(icon.setSkinImages(u"Null", over, u"", u"", u"", POINT{0, 0}));
  EXPECT_FALSE(icon.setSkinImages(u"", over, u"", u"", u"", POINT{0, 0}));
  EXPECT_EQ(icon.GetStateImage(0), kept);

  try {
    // The failing call leaves images 0 and 1 present and 2 null, so a caller who catches this
    // exception must expect an incomplete set.
    icon.setSkinImages(normal, over, u"C:\\Skin\\Missing.png", u"", u"", POINT{-1, -1});
    ADD_FAILURE() << "no exception";
  } catch (const CxSkinControlsException& e) {
    EXPECT_EQ(e.GetMessage(), u"CBaseObj::setSkinImages: failed to load image(2) (C:\\Skin\\Missing.png)!");
  }
  EXPECT_NE(icon.GetStateImage(0), nullptr);
  EXPECT_NE(icon.GetStateImage(1), nullptr);
  EXPECT_EQ(icon.GetStateImage(2), nullptr);

  try {
    icon.setSkinImages(u"C:\\Skin\\None.png", u"", u"", u"", u"", POINT{-1, -1});
    ADD_FAILURE() << "no exception";
  } catch (const CxSkinControlsException& e) {
    EXPECT_EQ(e.GetMessage(), u"CBaseObj::setSkinImages: failed to load normal image (C:\\Skin\\None.png)!");
  }
  try {
    icon.setSkinImages(normal, u"", u"", u"", u"C:\\Skin\\Content.png", POINT{-1, -1});
    ADD_FAILURE() << "no exception";
  } catch (const CxSkinControlsException& e) {
    EXPECT_EQ(e.GetMessage(), u"C:\\Skin\\Content.png") << "the bare content path";
  }
}

TEST_F(BaseObjTest, DisabledIsNotHitDrawsFadedAndItsContentGrey) {
  const std::u16string normal = PutImage("Skin\\N.png", 20, 20, 0xFFFF0000);
  const std::u16string disabled = PutImage("Skin\\D.png", 20, 20, 0xFFFFFFFF);
  const std::u16string content = PutImage("Skin\\C.png", 4, 4, 0xFF0000FF);
  CBaseObj icon;
  ASSERT_TRUE(icon.setSkinImages(normal, u"", disabled, u"", content, POINT{-1, -1}));
  // The 20x20 image has its centre at (10, 10), so placing it at (50, 50) covers 40 to 59 on both
  // axes: 45 is inside and 61 outside.
  icon.Place(nullptr, 3, POINT{50, 50});
  EXPECT_TRUE(icon.HitTestIcon(POINT{45, 45}));
  EXPECT_FALSE(icon.HitTestIcon(POINT{61, 50}));

  Gdiplus::Bitmap canvas(100, 100, Gdiplus::PixelFormat32bppARGB);
  {
    Gdiplus::Graphics graphics(&canvas);
    icon.Draw(&graphics);
  }
  Gdiplus::Color c;
  // The 4x4 content covers only the pixels around (50, 50), so (42, 42) shows the normal image
  // itself.
  canvas.GetPixel(42, 42, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFF0000u) << "normal state";
  canvas.GetPixel(50, 50, &c);
  EXPECT_EQ(c.GetValue(), 0xFF0000FFu) << "content centred";

  icon.SetState(2);
  EXPECT_FALSE(icon.HitTestIcon(POINT{45, 45})) << "state 2 is not hit";
  // A fresh canvas starts transparent, so the alpha read back is what Draw put there: 255 * 0.4 =
  // 102.
  Gdiplus::Bitmap faded(100, 100, Gdiplus::PixelFormat32bppARGB);
  {
    Gdiplus::Graphics graphics(&faded);
    icon.Draw(&graphics);
  }
  faded.GetPixel(42, 42, &c);
  EXPECT_NEAR(c.GetA(), 102, 2) << "image 2 at 0.4 of its alpha";
  EXPECT_NEAR(c.GetR(), 255, 2);
  faded.GetPixel(50, 50, &c);
  EXPECT_EQ(c.GetA(), 255);
  // Pure blue has a luminance of 0.114 * 255 = 29, put in all three channels. The content turns
  // grey at full alpha; only the image behind it fades.
  EXPECT_NEAR(c.GetR(), 29, 2) << "blue through the luminance grey";
  EXPECT_NEAR(c.GetG(), 29, 2);
  EXPECT_NEAR(c.GetB(), 29, 2);
  icon.SetShown(FALSE);
  EXPECT_FALSE(icon.HitTestIcon(POINT{50, 50}));
}

}  // namespace
