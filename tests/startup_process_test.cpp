// Whole runs of yb as a subprocess, headless: the loader's stops reach
// standard error and end with exit code 1.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>
#include <vector>

#include "startup/version.h"
#include "startup_support.h"

using namespace startup_test;

namespace {

TEST(StartupProcess, LoaderStopsAreFatalWithExitCode1) {
    temp_dir dir;
    auto wrong_magic = tiny_image::bytes();
    wrong_magic[0] = 0xD5;
    auto wrong_version = tiny_image::bytes();
    put32(wrong_version, 4, 2100);
    auto cut = tiny_image::bytes();
    put32(cut, 8, 1u << 30);
    struct row {
        const char* name;
        std::string program;
        const char* err;
    };
    const row rows[] = {
        {"no trailer", yb_path(), "error: version error\n"},
        {"wrong magic", make_program(dir, "magic", wrong_magic), "error: version error\n"},
        {"wrong version", make_program(dir, "version", wrong_version), "error: version error\n"},
        {"empty image", make_program(dir, "empty", {}), "error: version error\n"},
        {"damaged header", make_program(dir, "damaged", cut), "error: damaged image: "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        subprocess_result res = run(r.program);
        EXPECT_EQ(res.exit_code, 1);
        EXPECT_EQ(res.err.rfind(r.err, 0), 0u) << res.err;
        EXPECT_EQ(res.out, "");
    }
}

// With neither DISPLAY nor WAYLAND_DISPLAY nor a platform named, yb picks
// the offscreen platform by itself; and Qt never reads the program's
// arguments, so options of Qt's own are just program arguments.
TEST(StartupProcess, HeadlessByItselfAndArgumentsAreNotQtOptions) {
    subprocess_result res = run(yb_path(), {"-platform", "nosuch", "-style", "x", "--", "a"}, "");
    EXPECT_EQ(res.exit_code, 1);
    // yb alone has no program bound: the version check stops it, and one
    // line says what to do.
    EXPECT_EQ(res.err, "error: version error\nyb: no program is bound to this run-time; bind one with 'ybbind IMAGE -o PROGRAM'\n");
}

TEST(StartupProcess, DebugLogBesideTheProgramIsEmptiedAndOnlyUsedWhenPresent) {
    temp_dir dir;
    auto bad = tiny_image::bytes();
    bad[0] = 0;
    std::string prog = make_program(dir, "prog", bad);
    run(prog);
    EXPECT_FALSE(fs::exists(dir / "debug"));
    write_bytes(dir / "debug", std::vector<uint8_t>(64, 'o'));
    subprocess_result res = run(prog);
    EXPECT_EQ(res.exit_code, 1);
    ASSERT_TRUE(fs::exists(dir / "debug"));
    // The old text is gone. Besides the toolkit's own notes (Qt's warnings,
    // which depend on the machine) there are the start line, the fatal stop
    // (before the interpreter ran, so no position) and the end line, last.
    std::string log = read_text(dir / "debug");
    EXPECT_EQ(log.find(std::string(8, 'o')), std::string::npos) << log;
    std::vector<std::string> ours;
    for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
        std::string line = log.substr(at, log.find('\n', at) - at);
        if (line.rfind("toolkit: ", 0) != 0) ours.push_back(line);
    }
    utsname u{};
    uname(&u);
    std::vector<std::string> want{
        "start: Yarrow BASIC run-time " + std::string(runtime_version) + ", image " + std::to_string(bad.size()) +
            " bytes, " + u.sysname + " " + u.release + " " + u.machine,
        "fatal stop: version error", "end: exit code 1"};
    EXPECT_EQ(ours, want) << log;
}

}  // namespace
