// The clipboard bif (509) on a real X server (Xvfb), with xclip as the
// other program: text both ways, a picture out (read back as PNG and as
// BMP) and in (a PNG), an owner that vanishes or stops answering, and a
// picture too large for memory. Skipped without Xvfb or xclip;
// scripts/setup.sh installs both.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "startup_support.h"
#include "toolkit_support.h"

namespace {

using toolkit_test::have;
using toolkit_test::shell;

std::string testdata(const std::string& name) { return std::string(YB_SHARED_DIR) + "/testdata/bmp/g/" + name; }
std::string pictures_tool() { return std::string("python3 ") + YB_SOURCE_DIR + "/tests/clip_pictures.py"; }

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// A program that runs `body` in a protected block, then writes the code
// raised (0 for none), "|" and the string d to the file OUT; with `wait`
// it then stays (pumping, so it can serve the clipboard) until the file
// DONE exists.
std::string program(const std::string& body, bool wait) {
    std::string after = R"(
        bif 13(code, c)
        cat c, "|", c
        cat c, d, c
        bif 112(OUT, status)
        bif 107(0, OUT, 0, 0, 0, fsize, handle, status)
        bif 10(c, n)
        bif 109(handle, 0, c, n, status)
        bif 108(handle)
    )";
    if (wait)
        after += R"(
  wait: bif 248(0.05)
        bif 107(0, DONE, 0, 2, 0, fsize, handle, status)
        eq status, 0
        bclr wait
        bif 108(handle)
    )";
    return protected_main("num fsize, handle, status, n\n str c, d", body, "", after);
}

class ClipboardDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("Xvfb") || !have("xclip")) GTEST_SKIP() << "needs Xvfb and xclip";
        x = std::make_unique<toolkit_test::xvfb>();
        ASSERT_FALSE(x->display.empty()) << "Xvfb did not start";
        env = "DISPLAY=" + x->display + " ";
    }
    void TearDown() override {
        for (pid_t p : owners) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }

    std::vector<std::string> display_env() {
        return toolkit_test::environment({{"DISPLAY", x->display}},
                                         {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "YB_BATCH"});
    }

    // Starts the program; OUT and DONE become files in the test's folder.
    pid_t start(const std::string& body, bool wait) {
        std::filesystem::remove(out());
        std::filesystem::remove(done());
        std::string text = replace_all(replace_all(program(body, wait), "OUT", lit(out())), "DONE", lit(done()));
        std::string prog = startup_test::make_program(dir, "clip" + std::to_string(runs++), assemble_ok(text));
        return toolkit_test::spawn({prog}, display_env(), "", dir / "err");
    }
    // Runs the program to its end; what it wrote to OUT ("" when it did
    // not end within the time given).
    std::string run(const std::string& body) {
        pid_t pid = start(body, false);
        int status = 0;
        if (pid <= 0 || !toolkit_test::poke_until_exit(pid, 400, status, [] {})) return "";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << startup_test::read_text(dir / "err");
        return startup_test::read_text(out());
    }
    // The program, started with `wait`, has written OUT: it serves the
    // clipboard now.
    bool wait_for_out(pid_t pid) {
        for (int i = 0; i < 300; i++) {
            if (std::filesystem::exists(out())) return true;
            if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Lets a waiting program end; its exit code (-1: it had to be killed).
    int finish(pid_t pid) {
        startup_test::write_bytes(done(), {});
        int status = 0;
        if (!toolkit_test::poke_until_exit(pid, 200, status, [] {})) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // xclip owning the clipboard with the file's bytes as `type`, in the
    // foreground so that the test can stop it; returns once it owns it.
    pid_t offer(const std::string& file, const std::string& type) {
        pid_t pid = toolkit_test::spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", file},
                                        toolkit_test::environment({{"DISPLAY", x->display}}));
        owners.push_back(pid);
        for (int i = 0; i < 100; i++) {
            if (shell(env + "xclip -o -selection clipboard -t TARGETS 2>/dev/null").find(type) != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return pid;
    }
    std::string xclip_out(const std::string& type, const std::string& file) {
        return shell(env + "xclip -o -selection clipboard -t " + type + " > " + file + " 2>&1; echo $?");
    }

    std::string out() const { return dir / "out"; }
    std::string done() const { return dir / "done"; }

    startup_test::temp_dir dir;
    std::unique_ptr<toolkit_test::xvfb> x;
    std::string env;
    std::vector<pid_t> owners;
    int runs = 0;
};

TEST_F(ClipboardDisplay, TextBothWays) {
    // In: UTF-8 from xclip becomes Latin-1 text, CR LF kept.
    const std::string t = "from xclip: caf\xc3\xa9\r\nline two";
    startup_test::write_bytes(dir / "in.txt", std::vector<uint8_t>(t.begin(), t.end()));
    offer(dir / "in.txt", "UTF8_STRING");
    EXPECT_EQ(run(R"(bif 509("get", "text", d))"), "0|from xclip: caf\xe9\r\nline two");

    // Out: the program's Latin-1 text reaches xclip as UTF-8.
    pid_t pid = start(R"(bif 509("put", "", "to xclip: \xe9t\xe9\r\nline two"))", true);
    ASSERT_TRUE(wait_for_out(pid)) << startup_test::read_text(dir / "err");
    EXPECT_EQ(startup_test::read_text(out()), "0|");
    EXPECT_EQ(xclip_out("UTF8_STRING", dir / "got.txt"), "0\n");
    EXPECT_EQ(startup_test::read_text(dir / "got.txt"), "to xclip: \xc3\xa9t\xc3\xa9\r\nline two");
    EXPECT_EQ(finish(pid), 0);
}

TEST_F(ClipboardDisplay, APictureOutIsAnImageToOtherPrograms) {
    const std::string bmp = testdata("rgb24.bmp");
    pid_t pid = start("bif 497(\"\", d, " + lit(bmp) + ")\n bif 509(\"put\", \"pict\", d)\n smov \"\", d", true);
    ASSERT_TRUE(wait_for_out(pid)) << startup_test::read_text(dir / "err");
    EXPECT_EQ(startup_test::read_text(out()), "0|");
    const std::string targets = shell(env + "xclip -o -selection clipboard -t TARGETS");
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
    EXPECT_EQ(xclip_out("image/png", dir / "got.png"), "0\n");
    EXPECT_EQ(xclip_out("image/bmp", dir / "got.bmp"), "0\n");
    EXPECT_EQ(finish(pid), 0);
    EXPECT_EQ(shell(pictures_tool() + " same " + (dir / "got.png") + " " + bmp), "same\n");
    EXPECT_EQ(shell(pictures_tool() + " same " + (dir / "got.bmp") + " " + bmp), "same\n");
    // The BMP is the program's packed bitmap behind a file header.
    std::vector<uint8_t> a = startup_test::read_bytes(dir / "got.bmp"), b = startup_test::read_bytes(bmp);
    ASSERT_GE(a.size(), b.size());
    EXPECT_TRUE(std::equal(b.begin() + 14, b.end(), a.begin() + 14));
}

TEST_F(ClipboardDisplay, APictureInFromAPng) {
    shell(pictures_tool() + " gradient 31 17 " + (dir / "in.png"));
    offer(dir / "in.png", "image/png");
    std::string got = run(R"(bif 509("get", "pict", d))");
    ASSERT_EQ(got.substr(0, 2), "0|") << got << startup_test::read_text(dir / "err");
    std::vector<uint8_t> block(got.begin() + 2, got.end());
    ASSERT_GE(block.size(), 64u);
    EXPECT_EQ(startup_test::get32(block, 8), 31u);
    EXPECT_EQ(startup_test::get32(block, 12), 17u);
    EXPECT_EQ(startup_test::get32(block, 16), 0u) << "24 bits, no table";
    EXPECT_EQ(startup_test::get32(block, 20), 96u * 17) << "rows of 93 bytes padded to 96";
    EXPECT_EQ(block.size(), 64u + 96 * 17);
    startup_test::write_bytes(dir / "block", block);
    EXPECT_EQ(shell(pictures_tool() + " same " + (dir / "block") + " " + (dir / "in.png")), "same\n");
}

TEST_F(ClipboardDisplay, AnOwnerThatVanishesOrStopsAnswering) {
    startup_test::write_bytes(dir / "in.txt", {'s', 't', 'i', 'l', 'l'});
    pid_t owner = offer(dir / "in.txt", "UTF8_STRING");
    EXPECT_EQ(run(R"(bif 509("get", "", d))"), "0|still");
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
    owners.clear();
    EXPECT_EQ(run(R"(bif 509("get", "", d))"), "0|") << "a vanished owner leaves the clipboard empty";

    shell(pictures_tool() + " gradient 8 8 " + (dir / "in.png"));
    owner = offer(dir / "in.png", "image/png");
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
    owners.clear();
    EXPECT_EQ(run("smov \"unchanged\", d\n bif 509(\"get\", \"pict\", d)"), "0|unchanged");

    // An owner that no longer answers: the run-time gives up waiting and
    // goes on with an empty clipboard.
    owner = offer(dir / "in.txt", "UTF8_STRING");
    kill(owner, SIGSTOP);
    EXPECT_EQ(run("smov \"unchanged\", d\n bif 509(\"get\", \"pict\", d)\n bif 509(\"get\", \"\", c)\n cat c, d, d"),
              "0|unchanged");
}

TEST_F(ClipboardDisplay, APictureLargerThanMemoryAllows) {
    // 65535 x 65535 pixels: 12 GB as 24-bit rows, more than any string holds.
    shell(pictures_tool() + " huge " + (dir / "huge.png"));
    offer(dir / "huge.png", "image/png");
    EXPECT_EQ(run("smov \"unchanged\", d\n bif 509(\"get\", \"pict\", d)"), "5000|unchanged");
}

}  // namespace
