// Sound (Qt Multimedia, the Pulse client) and CUPS printing (libcups, Avahi,
// the TLS stack) are loaded on first use: yb itself links neither, an empty
// program loads neither, and a program that plays a note loads the sound
// module from beside it, or plays silence when it is not there.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "startup_support.h"
#include "toolkit_support.h"

namespace {

namespace fs = std::filesystem;

// What the dynamic section of `file` says it needs.
std::string needed(const std::string& file) {
    return toolkit_test::shell("readelf -d '" + file + "' 2>&1 | grep NEEDED");
}

TEST(LazyModules, YbNeedsNeitherQtMultimediaNorLibcups) {
    if (!toolkit_test::have("readelf")) GTEST_SKIP() << "needs readelf (binutils)";
    const std::string yb = needed(startup_test::yb_path());
    ASSERT_NE(yb.find("libQt6Widgets"), std::string::npos) << yb;
    for (const char* lib : {"libQt6Multimedia", "libcups", "libpulse", "libavahi", "libQt6Network"})
        EXPECT_EQ(yb.find(lib), std::string::npos) << "yb links " << lib << ":\n" << yb;
    const std::string module = needed(std::string(YB_BINARY_DIR) + "/yb-audio.so");
    EXPECT_NE(module.find("libQt6Multimedia"), std::string::npos) << module;
}

// Bound programs run headless with the loader's log of the files it opens
// (LD_DEBUG=files) and the run-time's debug log beside them.
TEST(LazyModules, WhatAProgramLoadsAndWhatItSays) {
    const std::string list = asm_string_literal({0, 0, 0x01, 0xB8, 0, 100, 0, 0, 0, 100});  // 440 Hz, a rest
    const std::string plays = main_program("str a", "cat " + list + ", \"\", a\n bif 42(a)\n bif 248(0.3)\n end 0");
    const std::string nothing = main_program("", "end 0");
    struct row {
        const char* what;
        const std::string& program;
        bool module_beside;
        bool multimedia_loaded;
        const char* log_says;   // a sound line of the debug log ("" for none saying "not loaded")
    };
    const std::vector<row> rows = {
        {"an empty program", nothing, true, false, ""},
        {"a note, the module beside the program", plays, true, true, ""},
        {"a note, no module", plays, false, false,
         "sound: the sound module yb-audio.so is not loaded (not found beside the program or in "},
    };
    for (const row& c : rows) {
        startup_test::temp_dir dir;
        std::string prog = startup_test::make_program(dir, "prog", assemble_ok(c.program));
        if (c.module_beside) fs::copy_file(std::string(YB_BINARY_DIR) + "/yb-audio.so", dir / "yb-audio.so");
        else if (fs::exists("/usr/lib/yarrow-basic/yb-audio.so") || fs::exists("/usr/local/lib/yarrow-basic/yb-audio.so"))
            GTEST_SKIP() << "an installed sound module is on this machine";
        startup_test::write_bytes(dir / "debug", {});
        pid_t pid = toolkit_test::spawn({prog},
                                        toolkit_test::environment({{"QT_QPA_PLATFORM", "offscreen"}, {"LD_DEBUG", "files"}},
                                                                  {"DISPLAY", "WAYLAND_DISPLAY"}),
                                        "", dir / "err");
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_TRUE(toolkit_test::poke_until_exit(pid, 150, status, [] {})) << c.what << ": the run did not end";
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
        const std::string loads = startup_test::read_text(dir / "err");
        EXPECT_EQ(loads.find("libQt6Multimedia") != std::string::npos, c.multimedia_loaded) << c.what;
        for (const char* lib : {"libcups", "libavahi"})
            EXPECT_EQ(loads.find(lib), std::string::npos) << c.what << ": " << lib << " loaded without printing";
        const std::string log = startup_test::read_text(dir / "debug");
        if (*c.log_says) {
            size_t at = log.find(c.log_says);
            EXPECT_NE(at, std::string::npos) << c.what << ":\n" << log;
            EXPECT_EQ(log.find("sound: ", at + 1), std::string::npos) << c.what << ": said once:\n" << log;
        } else {
            EXPECT_EQ(log.find("not loaded"), std::string::npos) << c.what << ":\n" << log;
        }
    }
}

}  // namespace
