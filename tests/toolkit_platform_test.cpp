// A display that is named but cannot be opened: a bound program still runs
// to its normal end, on the offscreen platform, and says so once on
// standard error and in the debug log.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "startup_support.h"
#include "toolkit_support.h"
#include "window/toolkit/xp.h"
#include "ybasm.h"

using namespace startup_test;

namespace {

const char* program = R"(
entry main
routine main
        prologue unit
          num x
        endprologue
        add 2, 3, x
        end 0
)";

struct outcome {
    int exit_code = -1;
    std::string err;
};

outcome run_with(const std::string& prog, const std::map<std::string, std::string>& set,
                 const temp_dir& dir) {
    const std::string err = dir / "err";
    pid_t pid = toolkit_test::spawn(
        {prog},
        toolkit_test::environment(set, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "YB_BATCH"}),
        "", err);
    EXPECT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome o;
    if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
    o.err = read_text(err);
    return o;
}

// Once Qt runs, QT_QPA_PLATFORM is what it was before (this process's is
// "offscreen"): a program started from here chooses its own platform
// instead of being sent to a headless screen's file that is gone.
TEST(ToolkitPlatform, ProgramsStartedLaterChooseTheirOwnPlatform) {
    xp_pump_events();
    const char* v = std::getenv("QT_QPA_PLATFORM");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "offscreen");
}

TEST(ToolkitPlatform, UnopenableDisplayFallsBackToOffscreen) {
    temp_dir dir;
    const std::string prog = make_program(dir, "prog", assemble_or_throw(program));
    // A runtime directory with no compositor in it.
    const std::string runtime_dir = dir / "run";
    fs::create_directory(runtime_dir);
    chmod(runtime_dir.c_str(), 0700);
    struct row {
        const char* name;
        std::map<std::string, std::string> env;
        const char* named;
    };
    const row rows[] = {
        {"no X server", {{"DISPLAY", ":42"}}, "DISPLAY=:42"},
        {"stale Wayland", {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", runtime_dir}},
         "WAYLAND_DISPLAY=wayland-9"},
        {"both", {{"DISPLAY", ":42"}, {"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", runtime_dir}},
         "DISPLAY=:42, WAYLAND_DISPLAY=wayland-9"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_bytes(dir / "debug", {});
        outcome o = run_with(prog, r.env, dir);
        EXPECT_EQ(o.exit_code, 0) << o.err;
        const std::string line = std::string("yb: the display cannot be opened (") + r.named +
                                 "); running without a screen\n";
        EXPECT_EQ(o.err, line);
        EXPECT_NE(read_text(dir / "debug").find(line), std::string::npos) << read_text(dir / "debug");
    }
    // With no display named there is nothing to say.
    fs::remove(dir / "debug");
    outcome o = run_with(prog, {}, dir);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.err, "");
}

}  // namespace
