// The bundled example program, run in-process in a scratch directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace {

TEST(InterpExample, PrimesWritesItsResultFile) {
    std::string program = file_text(std::string(YB_SOURCE_DIR) + "/examples/primes.ybs");
    ASSERT_FALSE(program.empty());
    // mkdtemp replaces the six trailing X characters in place, so from the next line on dir holds
    // the real directory name.
    std::string dir = (std::filesystem::temp_directory_path() / "yb-interp-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    auto here = std::filesystem::current_path();
    // The working directory is process-wide, so it is switched only around the run and put back
    // before the directory is deleted.
    std::filesystem::current_path(dir);
    auto r = run_program(program);
    std::filesystem::current_path(here);
    std::string out = file_text(dir + "/primes.txt");
    std::filesystem::remove_all(dir);

    // Checked only after the cleanup, since a failing ASSERT returns from the test at once and
    // would leave the directory behind.
    ASSERT_EQ(r.end_text(), "program_exit(0)");
    EXPECT_EQ(r.num("count"), 25);
    EXPECT_EQ(out,
              "Primes below 100: 2 3 5 7 11 13 17 19 23 29 31 37 41 43 47 53 59 61 67 71 73 79 83 89 97\n"
              "Count: 25\n");
}

}  // namespace
