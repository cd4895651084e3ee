// The test runner's entry: no display is needed, the VM region is set up
// once, and every test starts from a fresh run-time (harness_reset), so no
// test has to put back what it changed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.h"
#include "vm/memory.h"

namespace {

struct fresh_runtime : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { harness_reset(); }
};

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vm_memory_init();
    harness_reset();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new fresh_runtime);
    return RUN_ALL_TESTS();
}
