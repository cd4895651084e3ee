// bench/devices.sh at a small size against this build: its programs keep
// assembling, and every row's byte count keeps checking out.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

TEST(PipesBenchSmoke, DevicesScriptRunsEveryRow) {
    std::string command = std::string("bash '") + YB_SOURCE_DIR + "/bench/devices.sh' -m 8 --no-build --build-dir '" +
                          YB_BINARY_DIR + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << out;
    for (const char* row : {"socat -> socat", "yb -> socat", "yb -> yb", "yb <-> yb", "serial yb -> pty",
                            "serial pty -> yb"})
        EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out;
}
