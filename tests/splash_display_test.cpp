// The splash screen of a bound program on a real X server (Xvfb), as a
// user sees it: YBSPLASH.BMP beside the program shows in a window of its
// own in the middle of the screen, with exactly the picture's pixels on the
// screen (read from the server's frame buffer); a click closes it; the
// program runs on and ends on "q". Skipped when Xvfb or xdotool is missing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "harness.h"
#include "startup_support.h"
#include "toolkit_support.h"
#include "window/image.h"

namespace {

using toolkit_test::have;
using toolkit_test::shell;

// Waits for "q", with the default window shown.
const char* waits_for_q = R"(
    entry main
    routine main
      prologue unit
        num w, a, b, x
        str t
      endprologue
      bif 437("DEFAULT WINDOW CHECK", "", x)
      bif 442(-1, t, w, a, b)
more: bif 442(1, t, w, a, b)
      seq t, "KEYPRESS"
      bclr more
      eq a, 113
      bclr more
      end 0
)";

// The screen as the server holds it (XWD, 32 bits a pixel, least
// significant byte first on this machine): 0xRRGGBB at (x, y).
struct frame_buffer {
    std::vector<uint8_t> bytes;
    uint32_t width = 0, height = 0, stride = 0, offset = 0;
    static uint32_t be(const std::vector<uint8_t>& b, size_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    }
    bool load(const std::string& path) {
        bytes = startup_test::read_bytes(path);
        if (bytes.size() < 100 || be(bytes, 44) != 32) return false;
        width = be(bytes, 16);
        height = be(bytes, 20);
        stride = be(bytes, 48);
        offset = be(bytes, 0) + be(bytes, 76) * 12;
        return bytes.size() >= offset + size_t(stride) * height;
    }
    uint32_t at(uint32_t x, uint32_t y) const {
        const uint8_t* p = bytes.data() + offset + size_t(y) * stride + size_t(x) * 4;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

struct geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

geometry geometry_of(const std::string& env, const std::string& id) {
    geometry g;
    std::istringstream in(shell(env + "xdotool getwindowgeometry --shell " + id + " 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = line.substr(0, eq);
        const int v = std::atoi(line.c_str() + eq + 1);
        if (k == "X") g.x = v;
        if (k == "Y") g.y = v;
        if (k == "WIDTH") g.width = v;
        if (k == "HEIGHT") g.height = v;
    }
    return g;
}

// The visible window `width` pixels wide, or "".
std::string window_of_width(const std::string& env, int width) {
    std::istringstream ids(shell(env + "xdotool search --onlyvisible --name '.*' 2>/dev/null"));
    std::string id;
    while (std::getline(ids, id))
        if (!id.empty() && geometry_of(env, id).width == width) return id;
    return "";
}

TEST(SplashDisplay, TheBoundProgramsSplashShowsItsPicturesPixelsAndAClickClosesIt) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    startup_test::temp_dir dir;
    const std::string bmp = std::string(YB_SHARED_DIR) + "/testdata/bmp/g/rgb24.bmp";
    std::filesystem::copy_file(bmp, dir / "YBSPLASH.BMP");
    picture pic;
    image_read_file("MS BMP", bmp, false, false, pic);
    image_info in;
    ASSERT_TRUE(image_check(pic.block.data(), pic.block.size(), in));
    ASSERT_EQ(in.width, 127);
    auto pixel = [&](int x, int y) {
        const uint8_t* r = pic.block.data() + image_head + in.table_bytes +
                           size_t(in.top_down ? y : in.height - 1 - y) * in.stride + size_t(x) * 3;
        return uint32_t(r[2]) << 16 | uint32_t(r[1]) << 8 | r[0];
    };
    const std::string prog = startup_test::make_program(dir, "splashed", assemble_ok(waits_for_q));
    const std::string err = dir / "err", fb = dir / "fb";
    std::filesystem::create_directories(fb);

    toolkit_test::desktop_run d;
    d.fbdir = fb;
    ASSERT_EQ(d.start_until(prog, [&] { return window_of_width(d.env, in.width); }, "", err), "")
        << "no splash window";
    const std::string& env = d.env;
    const std::string& splash = d.id;
    pid_t yb = d.pid;

    // In the middle of the screen, and on the screen the picture's pixels
    // exactly: found by its top row inside the window, then compared whole.
    // The pointer starts in the middle of the screen, where the server
    // draws it into the frame buffer: out of the way first.
    shell(env + "xdotool mousemove 0 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const geometry g = geometry_of(env, splash);
    EXPECT_NEAR(g.x + g.width / 2, 512, 2);
    EXPECT_NEAR(g.y + g.height / 2, 384, 40);
    frame_buffer screen;
    ASSERT_TRUE(screen.load(fb + "/Xvfb_screen0"));
    int top = -1;
    for (int y = g.y; y + in.height <= g.y + g.height && top < 0; y++) {
        bool row = true;
        for (int xx = 0; xx < in.width && row; xx++) row = screen.at(uint32_t(g.x + xx), uint32_t(y)) == pixel(xx, 0);
        if (row) top = y;
    }
    ASSERT_GE(top, 0) << "the picture's top row is nowhere in the splash window";
    int wrong = 0;
    for (int y = 0; y < in.height; y++)
        for (int xx = 0; xx < in.width; xx++)
            if (screen.at(uint32_t(g.x + xx), uint32_t(top + y)) != pixel(xx, y)) wrong++;
    EXPECT_EQ(wrong, 0) << "pixels of the picture that the screen shows otherwise";

    // A click closes it; the program goes on and ends on "q".
    shell(env + "xdotool mousemove --window " + splash + " 20 20 click 1");
    bool gone = false;
    for (int i = 0; i < 100 && !gone; i++) {
        gone = window_of_width(env, in.width).empty();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gone) << "the splash stayed after a click";
    std::string main_window;
    for (int i = 0; i < 100 && main_window.empty(); i++) {
        main_window = shell(env + "xdotool search --onlyvisible --name '^Yarrow BASIC Desk Edition$' 2>/dev/null");
        main_window = main_window.substr(0, main_window.find('\n'));
        if (main_window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(main_window.empty()) << "no default window\n" << startup_test::read_text(err);
    int status = 0;
    if (!toolkit_test::poke_until_exit(yb, 200, status, [&] {
            shell(env + "xdotool windowfocus " + main_window + " 2>/dev/null");
            shell(env + "xdotool type --window " + main_window + " q");
        }))
        FAIL() << "the program did not end on q\n" << startup_test::read_text(err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << startup_test::read_text(err);
}

}  // namespace
