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
#include "vm/memory.h"

namespace fs = std::filesystem;

namespace {

TEST(RobustRegressions, EveryKeptInputRunsSoundly) {
    fuzz_init();
    fs::path root = fs::path(YB_SOURCE_DIR) / "fuzz" / "regressions";
    int replayed = 0;
    for (const char* name : {"image", "ybdis", "ybasm", "bifs"}) {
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

}  // namespace
