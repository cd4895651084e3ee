// The decoded-instruction map has a slot for every image byte; its host
// memory must follow the code that runs, not the image's size. A bound
// program builds a 64 MB image in a string (a few bytes of code, then
// data) and chains to it; the map for that image used to cost 512 MB of
// host memory on its own (8 bytes per image byte), a peak of about 611 MB.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "startup_support.h"

namespace {

using namespace startup_test;

// Peak resident size of `program` run headless, in KiB; -1 when it did not exit with 0.
long peak_kib(const std::string& program) {
    pid_t pid = fork();
    if (pid == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return ru.ru_maxrss;
}

TEST(CodeCacheMemory, AChainedImageOfMostlyDataCostsLittleMap) {
    std::vector<uint8_t> next = assemble_ok(main_program("num n", "mov 3, n\n  end 0"));
    ASSERT_FALSE(next.empty());
    // 1 KiB of padding doubled 16 times: the image string is 64 MiB and a bit.
    std::string body = "smov " + asm_string_literal(std::vector<uint8_t>(1024, 0)) + ", pad\n";
    for (int k = 0; k < 16; k++) body += "  cat pad, pad, pad\n";
    body += "  cat " + asm_string_literal(next) + ", pad, img\n";
    body += "  smov \"\", pad\n";
    body += "  bif 372(img, \"\")\n";
    std::vector<uint8_t> image = assemble_ok(main_program("str pad, img", body));
    ASSERT_FALSE(image.empty());
    temp_dir dir;
    long kib = peak_kib(make_program(dir, "chain", image));
    ASSERT_GT(kib, 0) << "the program did not end with 0";
    // What the program itself holds: the string and its copy as the new
    // image, 128 MiB, plus the run-time: about 150 MiB in all. The map
    // alone used to add 512 MiB (a peak of 611 MiB).
    EXPECT_LT(kib, 320L * 1024) << "peak " << kib / 1024 << " MiB";
}

}  // namespace
