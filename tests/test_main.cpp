// The test runner's entry: no display is needed, the VM region is set up once
// and every layer installs its hooks, as start-up does.
#include <gtest/gtest.h>

#include <cstdlib>

#include "startup/runtime.h"
#include "vm/memory.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vm_memory_init();
    runtime_reset();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
