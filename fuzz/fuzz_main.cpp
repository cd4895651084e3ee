// The libFuzzer entry point, built once per target with YB_FUZZ_TARGET
// naming it (fuzz/CMakeLists.txt). A property that does not hold is a
// crash for libFuzzer: the input is kept and the description printed.
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "fuzz_one.h"

namespace {
// The harness sends standard error to a file while a program runs, so
// reports go to a copy of the real one, taken before anything runs.
int report_fd = 2;

// A C++ exception that leaves the run-time is a crash of the real program.
[[noreturn]] void on_terminate() {
    const char* what = "not a std::exception";
    try {
        if (auto e = std::current_exception()) std::rethrow_exception(e);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    dprintf(report_fd, "==%d== ERROR: fuzz_%s: uncaught C++ exception (%s)\n", getpid(),
            fuzz_target_name(fuzz_target::YB_FUZZ_TARGET), what);
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    report_fd = dup(2);
    if (report_fd < 0) report_fd = 2;
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(report_fd)));
    std::set_terminate(on_terminate);
    fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string failed = fuzz_one(fuzz_target::YB_FUZZ_TARGET, data, size);
    if (!failed.empty()) {
        // "ERROR:" so that libFuzzer's fork mode shows the line too.
        dprintf(report_fd, "==%d== ERROR: fuzz_%s: %s\n", getpid(),
                fuzz_target_name(fuzz_target::YB_FUZZ_TARGET), failed.c_str());
        std::abort();
    }
    return 0;
}
