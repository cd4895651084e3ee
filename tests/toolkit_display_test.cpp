// The message box on a real X server (Xvfb), driven by xdotool the way a
// person would: it appears where it should, at its size, and the run goes on
// (here: ends) only when "Ok" is clicked. Skipped when Xvfb or xdotool is
// missing; scripts/setup.sh installs both.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "startup_support.h"
#include "toolkit_support.h"

using namespace startup_test;

namespace {

using toolkit_test::have;
using toolkit_test::shell;

TEST(ToolkitDisplay, ErrorBoxWaitsForOk) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    toolkit_test::xvfb x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    const std::string env = "DISPLAY=" + x.display + " ";

    temp_dir dir;
    std::string err = dir / "err";
    // Unbound: "version error".
    pid_t yb = toolkit_test::spawn(
        {yb_path()},
        toolkit_test::environment({{"DISPLAY", x.display}}, {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}), "",
        err);
    ASSERT_GT(yb, 0);

    // Wait for the box (a person would see it appear).
    std::string id;
    for (int i = 0; i < 300 && id.empty(); i++) {
        id = shell(env + "xdotool search --name '^Yarrow BASIC Studio Edition$' 2>/dev/null");
        id = id.substr(0, id.find('\n'));
        if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(id.empty()) << "no message box appeared; the run wrote: " << read_text(err)
                            << "; the X server " << (x.alive() ? std::string("still runs") : "has gone: " + x.why());
    int status = 0;
    EXPECT_EQ(waitpid(yb, &status, WNOHANG), 0) << "the run did not wait for the box";

    // No window manager: the window is exactly where the run-time put it.
    std::string geo = shell(env + "xdotool getwindowgeometry " + id);
    EXPECT_NE(geo.find("Position: 332,284"), std::string::npos) << geo;
    EXPECT_NE(geo.find("Geometry: 361x121"), std::string::npos) << geo;

    // Click the middle of "Ok" at (140, 81)-(220, 111). A loaded machine may
    // map the window before the button takes clicks, so click again until it ends.
    const std::string click = env + "xdotool mousemove " + std::to_string(332 + 180) + " " +
                              std::to_string(284 + 96) + " click 1";
    if (!toolkit_test::poke_until_exit(yb, 300, status, [&] {
            shell(click);
        }))
        FAIL() << "the box did not close on Ok";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // With a display the text is in the box, not on standard error.
    EXPECT_EQ(read_text(err).find("version error"), std::string::npos) << read_text(err);
}

}  // namespace
