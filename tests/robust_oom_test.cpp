// Running out of memory is an error a program can catch, never a crash or a
// leak. Each program runs once to count its allocation calls, then once
// more for every k up to that count with the k-th call failing. Every run
// must reach a process end; the failure must surface as error 5000, taken
// by the program's handler or, where nothing can catch it, as the fatal
// "uncaught exception"; and once the frames are removed and the program's
// memory released, no block may be left beyond the run-time's own.
//
// With YB_ROBUST_IMAGES naming a folder of images (what yb_tests links in
// the fuzz build with YB_FUZZ_DUMP_IMAGES, see fuzz/seed_dump.cpp), every
// test program of the suite goes through the same, with the weaker check
// its unknown handlers allow: a process end, and no leak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_one.h"
#include "harness.h"
#include "startup/link.h"
#include "vm/exceptions.h"
#include "vm/frames.h"
#include "vm/state.h"
#include "vm/values/number.h"
#include "vm/operands.h"
#include "vm/values/array.h"
#include "window_support.h"

namespace fs = std::filesystem;

namespace {

// The calls made from just before linking to the end of the last run.
int64_t calls_at_link = 0;

run_result run_failing_at(const std::vector<uint8_t>& image, int64_t k, run_options o = {}) {
    o.before_link = [k] {
        calls_at_link = block_alloc_calls();
        block_fail_at(k);
    };
    try {
        return run_image(image, o);
    } catch (const vm_raise& e) {
        // Escaped every landing point: in the real process, a crash.
        run_result r;
        r.fatal_text = "error " + std::to_string(e.code) + " escaped the interpreter";
        return r;
    }
}

// Everything a run leaves once its frames are gone and END's release has
// run: the run-time's own blocks that live as long as the process.
int64_t blocks_after_release() {
    // A run that stopped fatally may leave a frame whose removal is refused
    // (stack frame error): that must not end the test process (process
    // ends throw in tests).
    try {
        while (vm.fp != 0) leave_routine();
    } catch (const process_ended&) {
        vm.fp = 0;
    }
    link_release_memory();
    return block_live_count();
}

int64_t runtime_blocks() {
    static int64_t n = -1;
    if (n < 0) {
        run_image(assemble_ok(main_program("", "")));
        n = blocks_after_release();
    }
    return n;
}

struct oom_program {
    const char* what;
    const char* decls;
    const char* body;
    const char* more;
};

// `body` runs in a protected block whose handler records the code in
// `code`; the entry prologue itself is outside any block.
std::string guarded(const oom_program& p) {
    std::string b = "  line 10\n  protect\n  line 20\n";
    b += p.body;
    b += "\n  line 30\n  jmp after\n  handler\n  line 40\n  bif 38(code)\n  endhandler\nafter: line 50\n";
    return main_program(std::string("num code\n") + p.decls, "  unitname \"Main program\"\n" + b, p.more);
}

const char* twice_routine = R"(
routine twice
        prologue
          val str a
          val numarr b
          strarr names(1 to 3)
          result str r
          str local
        endprologue
        cat a, a, local
        cat local, "!", r
        bif 458("x|y|z", names, 0)
        leave
)";

const oom_program programs[] = {
    {"strings", "str s, t, u, v",
     "cat \"abc\", \"def\", s\n cat s, s, s\n substr s, 2, 4, t\n subset \"XY\", s, 1, 2\n"
     " bif 13(12345, u)\n bif 19(s, u)\n smov s, v\n cat v, u, v",
     ""},
    {"arrays", "numarr g(1 to 10)\n strarr h(1 to 3)\n str s\n reserve slot",
     "bif 80(g, \"\\x00\\x00\\x00\\x01\\x00\\x00\\x00\\x14\")\n"
     " bif 458(\"a|b|c|d\", h, 0)\n bif 458(s, h, 1)\n"
     " selem1 h, 2, slot\n smov \"two\", slot\n"
     " bif 81(h, \"\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x06\")",
     ""},
    {"calls", "str s, t\n numarr g(1 to 4)", "smov \"hey\", s\n call twice(s, g, t)\n call twice(t, g, s)",
     twice_routine},
    {"table", "str t\n num n",
     "bif 95(t, \"alpha\", 1)\n bif 95(t, \"beta\", 2)\n bif 95(t, \"alpha\", 3)\n bif 96(t, \"beta\", n)", ""},
    {"numbers as text", "str s, t\n num n",
     "bif 8(2.5, s)\n bif 9(s, n)\n bif 13(-7, t)\n bif 14(\"-125\", n)\n bif 20(\"ABC\", t)", ""},
    {"scanner", "str line, text\n num kind, col, out",
     "bif 97(\"10 PRINT a$, 2.5\", kind, text, col, out)\n bif 98()\n bif 98()\n bif 98()\n bif 98()", ""},
};

// The fatal stop of a run whose k-th allocation from linking on failed,
// when nothing could catch it: the first is the value stack.
std::string uncaught_text(int64_t k) { return k == 1 ? "Couldn't allocate stack." : "uncaught exception"; }

// What a run with the k-th call failing must show; empty when it does.
std::string judge(const run_result& r, const oom_program* p, int64_t k) {
    if (!r.ended) return "the run did not reach a process end " + r.fatal_text;
    if (r.path == end_path::fatal_stop) {
        // The run went as the one without failures up to the failing call,
        // which raised nothing: the uncaught error is that call's 5000.
        if (r.fatal_text != uncaught_text(k)) return "fatal stop: " + r.fatal_text;
        return {};
    }
    if (r.path != end_path::program_exit) return "ended as " + r.end_text();
    if (p) {
        vmaddr code = r.cell("code");
        if (!num_is_int(code) || num_int(code) != err_out_of_memory)
            return "the handler saw code " + std::to_string(num_int(code)) + " instead of 5000";
    }
    return {};
}

TEST(RobustOutOfMemory, EveryFailingAllocationIsCaughtOrStopsWithoutLeaks) {
    int64_t own = runtime_blocks();
    for (const oom_program& p : programs) {
        asm_result a = assemble(guarded(p));
        ASSERT_TRUE(a.ok()) << p.what << "\n" << a.error_text();

        run_result base = run_failing_at(a.bytes, 0);
        ASSERT_EQ(base.end_text(), "program_exit(0)") << p.what;
        base.symbols = a.symbols;
        base.entry_routine = "main";
        ASSERT_EQ(num_int(base.cell("code")), 0) << p.what << ": the program raised by itself";
        int64_t total = block_alloc_calls() - calls_at_link;
        EXPECT_EQ(blocks_after_release(), own) << p.what << ": the run without failures leaks";
        ASSERT_GT(total, 3) << p.what;

        for (int64_t k = 1; k <= total; ++k) {
            run_result r = run_failing_at(a.bytes, k);
            r.symbols = a.symbols;
            r.entry_routine = "main";
            EXPECT_EQ(judge(r, &p, k), "") << p.what << ", allocation " << k << " of " << total;
            EXPECT_LE(blocks_after_release(), own) << p.what << ", allocation " << k << " of " << total
                                                   << ": blocks left behind";
        }
    }
    vm_memory_reset();
}

// The window side: window records and their objects, queued events,
// kept pictures and pictures read from files, with the default window,
// each allocation failing in turn. The checks are the ones above, and the
// toolkit's handles after the run are the run without failures' own.
TEST(RobustOutOfMemory, WindowsEventsAndPicturesFailCleanly) {
    const std::string bmp = std::string(YB_SHARED_DIR) + "/testdata/bmp/g/rgb24.bmp";
    const std::string jpeg = std::string(YB_SHARED_DIR) + "/testdata/jpeg/testimgint.jpg";
    const std::string picture_body = "bif 51(0, 0, 20, 20, 12)\n bif 58(0, 0, 20, 20, pic)\n"
                                     " bif 59(30, 40, 0, 0, 200, 200, pic, 6)\n"
                                     " bif 497(\"MS BMP\", file, \"" + bmp + "\")\n"
                                     " bif 59(0, 100, 0, 0, 200, 200, file, 3)\n"
                                     " bif 497(\"JPEG\", file, \"" + jpeg + "\")";
    const oom_program gui[] = {
        {"windows", "num id\n strarr at(1 to 1)\n strarr s(1 to 1)\n numarr v(1 to 1)",
         "bif 303(at, s, v)\n bif 508(0, id, at, s, v)\n bif 508(4, id, at, s, v)\n"
         " bif 51(1, 1, 30, 30, 9)\n bif 508(6, id, at, s, v)",
         ""},
        {"events", "num w, a, b, n\n str t, all",
         "bif 442(-1, t, w, a, b)\n bif 500(1)\n"
         "more: bif 442(0, t, w, a, b)\n cat all, t, all\n add n, 1, n\n gt 4, n\n bset more",
         ""},
        {"pictures", "str pic, file", picture_body.c_str(), ""},
    };
    auto options = [](int64_t k) {
        run_options o = window_options({{1, [] {
            for (int i = 0; i < 3; i++) xp_test_key(win0(), 'a' + i);
            pump_until([] { return event_queue.length >= 3; });
        }}});
        o.bifs.emplace_back(303, window_kind_operands);
        auto setup = o.before_link;
        o.before_link = [setup, k] {
            setup();
            calls_at_link = block_alloc_calls();
            block_fail_at(k);
        };
        return o;
    };
    for (const oom_program& p : gui) {
        asm_result a = assemble(guarded(p));
        ASSERT_TRUE(a.ok()) << p.what << "\n" << a.error_text();
        auto run = [&](int64_t k) {
            run_result r = run_image(a.bytes, options(k));
            r.symbols = a.symbols;
            r.entry_routine = "main";
            return r;
        };
        // Events still queued at the end are the queue's blocks, not a
        // leak: the queue gives them back here, before blocks are counted.
        auto left = [] {
            event_queue_flush();
            return blocks_after_release();
        };
        // The first run makes what the process keeps for good; the second
        // is the one to compare with.
        run(0);
        left();
        window_cleanup();
        run_result base = run(0);
        ASSERT_EQ(base.end_text(), "program_exit(0)") << p.what;
        ASSERT_EQ(num_int(base.cell("code")), 0) << p.what << ": the program raised by itself";
        const int64_t total = block_alloc_calls() - calls_at_link;
        const int64_t own = left();
        window_cleanup();
        const xp_handle_counts handles = xp_test_handle_counts();
        ASSERT_GT(total, 3) << p.what;
        for (int64_t k = 1; k <= total; ++k) {
            const std::string where = std::string(p.what) + ", allocation " + std::to_string(k) + " of " +
                                      std::to_string(total);
            const xp_handle_counts before = xp_test_handle_counts();
            run_result r;
            try {
                r = run(k);
            } catch (const vm_raise& e) {
                r.fatal_text = "error " + std::to_string(e.code) + " escaped the interpreter";
            }
            EXPECT_EQ(judge(r, &p, k), "") << where;
            EXPECT_LE(left(), own) << where << ": blocks left behind (" << r.end_text() << ")";
            window_cleanup();
            const xp_handle_counts now = xp_test_handle_counts();
            EXPECT_EQ(now.drawables, handles.drawables) << where << ": windows or pixmaps left behind";
            EXPECT_LE(now.widgets, handles.widgets) << where;
            // A fatal stop ends the process, and its palettes and timers go
            // with it; a run that reached its END has given them back.
            if (r.path == end_path::program_exit) {
                EXPECT_EQ(now.timers, before.timers) << where;
                EXPECT_EQ(now.palettes, before.palettes) << where;
            }
        }
    }
    vm_memory_reset();
}

TEST(RobustOutOfMemory, EveryTestProgramOfTheSuite) {
    const char* dir = std::getenv("YB_ROBUST_IMAGES");
    if (!dir || !fs::is_directory(dir)) GTEST_SKIP() << "YB_ROBUST_IMAGES names no folder of images";
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    int programs_run = 0;
    for (const fs::path& path : paths) {
        std::ifstream f(path, std::ios::binary);
        std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The fuzz sandbox: no files, no processes, no waiting.
        run_result base = run_failing_at(image, 0, fuzz_sandbox_options(2'000'000));
        int64_t total = block_alloc_calls() - calls_at_link;
        int64_t left = blocks_after_release();
        if (!base.ended || base.fatal_text == "harness: instruction budget exhausted") continue;
        ++programs_run;
        for (int64_t k = 1; k <= total; ++k) {
            run_result r = run_failing_at(image, k, fuzz_sandbox_options(2'000'000));
            std::string where = path.filename().string() + ", allocation " + std::to_string(k) + " of " +
                                std::to_string(total);
            EXPECT_TRUE(r.ended) << where;
            if (r.path == end_path::fatal_stop && base.path != end_path::fatal_stop &&
                r.fatal_text != "harness: instruction budget exhausted") {
                EXPECT_EQ(r.fatal_text, uncaught_text(k)) << where;
            }
            EXPECT_LE(blocks_after_release(), left) << where << ": blocks left behind";
        }
    }
    vm_memory_reset();
    RecordProperty("programs", programs_run);
}

}  // namespace

namespace {

TEST(RobustMemory, CeilingFailsLikeAFullRegionAndScrubbingZeroes) {
    vm_memory_reset();
    block_limit_bytes(1u << 20);
    vmaddr a = block_alloc(600u << 10);
    EXPECT_THROW(block_alloc(600u << 10), vm_raise);
    EXPECT_THROW(block_resize(a, 2u << 20), vm_raise);
    block_free(a);
    EXPECT_EQ(block_live_bytes(), 0u);
    a = block_alloc(600u << 10);  // room again once freed
    block_free(a);
    block_limit_bytes(0);

    vm_memory_scrub(true);
    vmaddr b = block_alloc(64);
    std::memset(vm_ptr(b), 0xAB, 64);
    block_free(b);
    vmaddr c = block_alloc(64);
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(vm_rd8(c + i), 0) << i;
    std::memset(vm_ptr(c), 0xCD, 64);
    c = block_resize(c, 4096);
    EXPECT_EQ(vm_rd8(c + 63), 0xCD);
    EXPECT_EQ(vm_rd8(c + 64), 0);
    vm_wr8(100, 7);  // the static area
    vm_memory_reset();
    EXPECT_EQ(vm_rd8(100), 0);
    vm_memory_scrub(false);
    vm_memory_reset();
}

}  // namespace
