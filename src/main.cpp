// yb: the run-time. It never reads a program name from its command line:
// it always runs the image bound to its own executable file.
#include <cstdio>
#include <cstdlib>

#include "startup/startup.h"
#include "vm/state.h"

// For the benchmark runner (bench/run.sh): YB_REPORT_INSTRUCTIONS=1 writes
// the final instruction count to standard error when the process exits.
static void report_instructions() { std::fprintf(stderr, "yb: instructions %u\n", vm.instr_count); }

int main(int argc, char** argv) {
    const char* report = std::getenv("YB_REPORT_INSTRUCTIONS");
    if (report && *report && *report != '0') std::atexit(report_instructions);
    return yb_main(argc, argv);
}
