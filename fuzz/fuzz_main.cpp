// The libFuzzer entry point, built once per target with YB_FUZZ_TARGET
// naming it (fuzz/CMakeLists.txt). A property that does not hold is a
// crash for libFuzzer: the input is kept and the description printed.
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz_one.h"

namespace {
// The harness sends standard error to a file while a program runs, so
// reports go to a copy of the real one, taken before anything runs.
int report_fd = 2;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    report_fd = dup(2);
    if (report_fd < 0) report_fd = 2;
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(report_fd)));
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string failed = fuzz_one(fuzz_target::YB_FUZZ_TARGET, data, size);
    if (!failed.empty()) {
        dprintf(report_fd, "fuzz_%s: %s\n", fuzz_target_name(fuzz_target::YB_FUZZ_TARGET),
                failed.c_str());
        std::abort();
    }
    return 0;
}
