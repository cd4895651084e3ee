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

bool have(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::string shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// An X server on a display number it picks itself; stopped at the end.
// It does not reset when its last client leaves: the test's own xdotool
// calls come and go.
struct xvfb {
    pid_t pid = -1;
    std::string display;
    std::string log = (std::filesystem::temp_directory_path() / ("yb-xvfb-" + std::to_string(getpid()) + ".log")).string();
    int status = 0;
    xvfb() {
        // A display number of its own, away from the low numbers other
        // runs on this machine take (a display that is in use makes Xvfb
        // exit, and the next number is tried).
        for (int n = 0; n < 8 && display.empty(); ++n) start(100 + (getpid() * 7 + n * 131) % 800);
    }
    bool alive() { return pid > 0 && waitpid(pid, &status, WNOHANG) == 0; }
    // Why it ended, for a failure's message.
    std::string why() {
        std::string s = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                            : "exit " + std::to_string(WEXITSTATUS(status));
        return s + ": " + read_text(log);
    }
    static bool accepts(int number) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "/tmp/.X11-unix/X%d", number);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0) close(fd);
        return ok;
    }
    void start(int number) {
        int fds[2];
        if (pipe(fds) != 0) return;
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        pid = toolkit_test::spawn({"Xvfb", ":" + std::to_string(number), "-displayfd", std::to_string(fds[1]),
                                   "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                                  toolkit_test::environment({}), "", log);
        close(fds[1]);
        // Xvfb writes its display number once it accepts clients, then a
        // newline in a write of its own: the pipe stays open until that has
        // come too, or Xvfb dies of the second write ("Cannot write display
        // number to fd").
        std::string got;
        pollfd p{fds[0], POLLIN, 0};
        while (got.find('\n') == std::string::npos && poll(&p, 1, 30000) == 1) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        if (got.find('\n') != std::string::npos) display = ":" + got.substr(0, got.find('\n'));
        close(fds[0]);
        // The number can come before the socket: wait until a client
        // could connect, as a desktop's display always can.
        for (int i = 0; i < 200 && !display.empty() && !accepts(number); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!display.empty() && !accepts(number)) display.clear();
        if (display.empty() && pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~xvfb() {
        unlink(log.c_str());
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(ToolkitDisplay, ErrorBoxWaitsForOk) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    xvfb x;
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
    pid_t done = 0;
    for (int i = 0; i < 300 && done == 0; i++) {
        if (i % 20 == 0) shell(click);
        done = waitpid(yb, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (done == 0) {
        kill(yb, SIGKILL);
        waitpid(yb, &status, 0);
        FAIL() << "the box did not close on Ok";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // With a display the text is in the box, not on standard error.
    EXPECT_EQ(read_text(err).find("version error"), std::string::npos) << read_text(err);
}

}  // namespace
