// The splash screen: shown from a BMP file, closed by a click or by bif
// 437 "DISMISS SPLASH"; a missing or damaged file shows nothing.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "window/splash.h"
#include "window_support.h"

namespace {

// Opens the splash window from a picture file and checks its place, its pixels and the ways it
// closes. The tests share the global splash, whose window is -1 while nothing is shown. A closed
// splash has also destroyed its window, so a test saves the id first and asks the toolkit about it
// afterwards.
const std::string pal8 = std::string(YB_SHARED_DIR) + "/testdata/bmp/g/pal8.bmp";

struct SplashTest : ::testing::Test {
    void SetUp() override { window_test_app(); }
    void TearDown() override {
        // Dismissed before the window cleanup, and harmless when the test has closed the splash
        // already.
        splash_dismiss();
        window_cleanup();
    }
};

TEST_F(SplashTest, ShowsThePictureInTheMiddleAndAClickClosesIt) {
    ASSERT_TRUE(splash_show(pal8));
    const xp_id id = splash.window;
    ASSERT_NE(id, -1);
    EXPECT_TRUE(xp_vobj_is_visible(id));
    const xp_rect c = xp_vobj_get_client_rect(id);
    EXPECT_EQ(c.width(), 127);
    EXPECT_EQ(c.height(), 64);
    const xp_rect o = xp_vobj_get_outer_rect(id);
    // Centred on a screen 1024 wide: 512 - 63 = 449.
    EXPECT_EQ(o.left, 1024 / 2 - 127 / 2);
    // The picture as BOX SHOW draws it, on a pixmap of the same size.
    xp_id p = xp_pmap_create(127, 64);
    // y is the bottom row, so 63 puts the 64 rows at 0 to 63; mode 3 copies.
    ASSERT_TRUE(image_draw_on(p, 0, 63, splash.pic.block.data(), splash.pic.block.size(), 3));
    EXPECT_EQ(xp_test_pixels(id, c), xp_test_pixels(p, c));
    xp_pmap_destroy(p);

    xp_test_mouse(id, xp_e_mouse_down, 5, 5);
    xp_test_mouse(id, xp_e_mouse_up, 5, 5);
    // The click is handled through events, so they are pumped until the window is gone.
    pump_until([] { return splash.window == -1; });
    EXPECT_EQ(splash.window, -1);
    EXPECT_FALSE(xp_win_valid(id));
    EXPECT_TRUE(splash.pic.block.empty());
    splash_dismiss();  // afterwards: nothing
}

TEST_F(SplashTest, NoFileOrNoPictureShowsNothing) {
    EXPECT_FALSE(splash_show(testing::TempDir() + "/YBSPLASH.BMP"));
    EXPECT_EQ(splash.window, -1);
    EXPECT_FALSE(splash_show(std::string(YB_SHARED_DIR) + "/testdata/bmp/b/shortfile.bmp"));
    // A sound JPEG is refused too: the splash takes BMP files only.
    EXPECT_FALSE(splash_show(std::string(YB_SHARED_DIR) + "/testdata/jpeg/testorig.jpg"));
    EXPECT_EQ(splash.window, -1);
}

TEST_F(SplashTest, TheProgramDismissesIt) {
    xp_id id = -1;
    bool open_then = false;
    auto o = window_options({{1, [&] { open_then = splash.window != -1; }}},
                            [&] {
                                // A failed assertion leaves only this lambda, so the run would
                                // still go on; the checks after it then fail on open_then.
                                ASSERT_TRUE(splash_show(pal8));
                                id = splash.window;
                            });
    // The hook sees the splash open before the first dismissal. The second one finds nothing to
    // close and must still let the program end normally.
    auto r = run_program(main_program("num n", "bif 500(1)\n bif 437(\"DISMISS SPLASH\", \"\", n)\n"
                                               "bif 437(\"DISMISS SPLASH\", \"\", n)"),
                         o);
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_TRUE(open_then);
    EXPECT_EQ(splash.window, -1);
    EXPECT_FALSE(xp_win_valid(id));
}

}  // namespace
