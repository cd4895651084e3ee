// Every input the fuzz targets ever found (fuzz/regressions/TARGET/NAME,
// with NAME.txt saying what broke) is replayed the way its target ran it:
// each must now run through with every property holding, and no crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_one.h"
#include "harness.h"
#include "startup_support.h"
#include "vm/memory.h"

namespace fs = std::filesystem;

namespace {

TEST(RobustRegressions, EveryKeptInputRunsSoundly) {
    fuzz_init();
    fs::path root = fs::path(YB_SOURCE_DIR) / "fuzz" / "regressions";
    int replayed = 0;
    for (const char* name : {"image", "ybdis", "ybasm", "bifs", "pictures", "objects", "events", "devices"}) {
        fuzz_target t;
        ASSERT_TRUE(fuzz_target_by_name(name, t));
        fs::path dir = root / name;
        if (!fs::is_directory(dir)) continue;
        std::vector<fs::path> inputs;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().extension() != ".txt") inputs.push_back(e.path());
        std::sort(inputs.begin(), inputs.end());
        for (const fs::path& p : inputs) {
            std::ifstream f(p, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            vm_memory_reset();
            EXPECT_EQ(fuzz_one(t, bytes.data(), bytes.size()), "") << name << "/" << p.filename().string();
            ++replayed;
        }
    }
    vm_memory_reset();
    RecordProperty("replayed", replayed);
}

size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A bound-executable input is loaded from a file that lives as long as the
// input and is never in the temporary directory, so a run that libFuzzer
// ends on a timeout leaves nothing behind.
TEST(RobustRegressions, ABoundInputLeavesNoFileBehind) {
    fuzz_init();
    auto bound = startup_test::bind_by_hand({}, assemble_ok(main_program("num x", "mov 7, x")));
    auto leftovers = [] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
            if (e.path().filename().string().rfind("yb-fuzz-bound-", 0) == 0) ++n;
        return n;
    };
    int before = leftovers();
    size_t fds = open_descriptors();
    fuzz_target t;
    ASSERT_TRUE(fuzz_target_by_name("image", t));
    EXPECT_EQ(fuzz_one(t, bound.data(), bound.size()), "");
    EXPECT_EQ(open_descriptors(), fds) << "the input's file outlives it";
    EXPECT_EQ(leftovers(), before);
    vm_memory_reset();
}

}  // namespace
