// The benchmark programs at their small sizes, run by the benchmark runner
// itself (bench/run.sh --smoke) against this build's yb and ybasm, so that
// the programs the suite times keep printing their reference checksums.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct command_output {
    int status = -1;
    std::string text;
};

command_output run_command(const std::string& command) {
    command_output out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
    int rc = pclose(p);
    out.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

class BenchSmoke : public ::testing::TestWithParam<const char*> {};

TEST_P(BenchSmoke, PrintsTheSmallChecksum) {
    std::string workload = GetParam();
    auto out = run_command(std::string("bash '") + YB_SOURCE_DIR + "/bench/run.sh' --smoke --no-build --build-dir '" +
                           YB_BINARY_DIR + "' " + workload);
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text.rfind(workload + " ", 0), 0u) << out.text;
    EXPECT_NE(out.text.find(" ok "), std::string::npos) << out.text;
}

INSTANTIATE_TEST_SUITE_P(Workloads, BenchSmoke,
                         ::testing::Values("int_loop", "float_loop", "fib_calls", "sieve", "string_build",
                                           "string_search", "math_funcs", "hash_table", "rnd", "calls"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
