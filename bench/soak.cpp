// The soak run: a GUI program on the headless screen for a long time (10
// minutes by default) with input injected through the toolkit's test
// interface as fast as it reads it (a million events and more), windows
// made, shown and freed, input time-out timers started and cancelled, text,
// rectangles and a picture drawn for every event, and strings built and
// thrown away. Once a minute it prints the process's resident memory, its
// open descriptors and the toolkit's live handles; a leak shows as a
// column that keeps growing. Not part of the test suite (bench/soak.sh
// runs it; docs/robustness.md has the last table).
//
// usage: soak [SECONDS [SAMPLE_SECONDS]]   (default 600 and 60)
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"
#include "vm/interp.h"
#include "vm/operands.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "window/toolkit/xp.h"
#include "window/window.h"
#include "window_support.h"
#include "ybasm.h"

namespace {

using clock_type = std::chrono::steady_clock;

long rss_kib() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int open_fds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) n++;
        closedir(d);
        n -= 3;  // ".", ".." and the directory's own descriptor
    }
    return n;
}

struct soak_state {
    clock_type::time_point start, next_sample;
    double seconds = 600, sample = 60;
    long steps = 0, injected = 0;
    int minute = 0;
    unsigned rng = 12345;
} soak;

unsigned next_random() {
    soak.rng = soak.rng * 1103515245u + 12345u;
    return soak.rng >> 8;
}

void print_sample(long read) {
    const xp_handle_counts c = xp_test_handle_counts();
    std::printf("| %d | %ld | %d | %zu | %zu | %zu | %zu | %zu | %ld | %ld |\n", soak.minute, rss_kib(), open_fds(),
                c.drawables, c.fonts, c.palettes, c.timers, c.widgets, soak.injected, read);
    std::fflush(stdout);
}

// bif 302(more, what, total): injects a burst of input into the program's
// windows and says what to do next: 0 read and draw, 1 make and show a
// window, 2 free the window made last. Samples at each full minute.
void hook_step() {
    vmaddr more = number_operand();
    vmaddr what = number_operand();
    vmaddr total = number_operand();
    const auto now = clock_type::now();
    // Samples are taken while no window of the program's own is open (it
    // makes one at step 100 k and frees it at 100 k + 50), so that every
    // row counts the same windows.
    if (now >= soak.next_sample && soak.steps % 100 > 50) {
        soak.minute++;
        print_sample(long(num_to_int(total)));
        soak.next_sample += std::chrono::milliseconds(long(soak.sample * 1000));
    }
    if (now - soak.start >= std::chrono::milliseconds(long(soak.seconds * 1000))) {
        set_integer(more, 0);
        return;
    }
    set_integer(more, 1);
    std::vector<xp_id> live;
    for (const auto& w : windows.win)
        if (w.tk_window > 0 && xp_win_valid(w.tk_window)) live.push_back(w.tk_window);
    for (int k = 0; k < 40 && !live.empty(); k++) {
        const xp_id w = live[next_random() % live.size()];
        const unsigned r = next_random();
        const int x = int(r % 600), y = int((r >> 10) % 400);
        switch (r % 5) {
        case 0: xp_test_key(w, 'a' + int(r % 26)); break;
        case 1: xp_test_mouse(w, xp_e_mouse_move, x, y); break;
        case 2: xp_test_mouse(w, xp_e_mouse_down, x, y); break;
        case 3: xp_test_mouse(w, xp_e_mouse_up, x, y); break;
        case 4: xp_test_key(w, xp_key_left); break;
        }
        soak.injected++;
    }
    // Delivered now, so that input never piles up faster than it is read.
    pump_messages();
    soak.steps++;
    set_integer(what, soak.steps % 100 == 0 ? 1 : soak.steps % 100 == 50 ? 2 : 0);
}

const char* program = R"(
entry main
routine main
  prologue unit
    num more, what, total, id, w, a, b, x2, y2, n, code, colour, len, x
    str t, line, churn, pic
    strarr at(1 to 1)
    strarr s(1 to 1)
    numarr v(1 to 1)
  endprologue
  bif 437("DEFAULT WINDOW CHECK", "", x)
  bif 51(0, 0, 15, 15, 12)
  bif 58(0, 0, 15, 15, pic)
  bif 442(-1, t, w, a, b)
again: line 10
  bif 302(more, what, total)
  eq more, 0
  bset done
  line 20
  protect
  line 21
  bif 335(5)
  bif 336()
  eq what, 1
  bclr notmake
  bif 303(at, s, v)
  bif 508(0, id, at, s, v)
  bif 508(4, id, at, s, v)
  jmp again
notmake: eq what, 2
  bclr events
  bif 508(6, id, at, s, v)
  jmp again
events: bif 442(0, t, w, a, b)
  seq t, ""
  bset again
  add total, 1, total
  add a, 7, x2
  add b, 5, y2
  add colour, 1, colour
  gt colour, 15
  bclr draw
  mov 0, colour
draw: bif 51(a, b, x2, y2, colour)
  bif 59(a, b, 0, 0, 2000, 2000, pic, 6)
  bif 13(a, line)
  cat t, line, line
  bif 119(a, b, 0, line)
  cat churn, line, churn
  bif 10(churn, len)
  gt len, 20000
  bclr events
  substr churn, 1, 100, churn
  jmp events
  handler
  line 30
  bif 38(code)
  endhandler
  jmp again
done: line 40
  end 0
)";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) soak.seconds = std::atof(argv[1]);
    if (argc > 2) soak.sample = std::atof(argv[2]);
    if (soak.seconds <= 0) soak.seconds = 600;
    if (soak.sample <= 0) soak.sample = 60;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const asm_result image = assemble(program, "<soak program>");
    if (!image.ok()) {
        std::fprintf(stderr, "soak: the program does not assemble:\n%s\n", image.error_text().c_str());
        return 2;
    }
    harness_reset();
    window_test_app();
    run_options o = window_options();
    o.max_instructions = ~0ull;
    o.bifs.emplace_back(302, hook_step);
    o.bifs.emplace_back(303, window_kind_operands);
    std::printf("| minute | RSS KiB | fds | drawables | fonts | palettes | timers | widgets | events sent | events read |\n");
    std::printf("| ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n");
    soak.start = clock_type::now();
    soak.next_sample = soak.start + std::chrono::milliseconds(long(soak.sample * 1000));
    run_result r = run_program(program, o);
    window_cleanup();
    std::printf("soak: %s after %.0f s, %ld steps, %ld events sent, %ld read, last error %ld\n",
                r.end_text().c_str(), std::chrono::duration<double>(clock_type::now() - soak.start).count(),
                soak.steps, soak.injected, r.ended ? long(r.num("total")) : -1L, r.ended ? long(r.num("code")) : -1L);
    return r.ended && r.path == end_path::program_exit ? 0 : 1;
}
