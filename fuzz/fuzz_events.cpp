// The events fuzz target: random user input (keys, clicks, moves, scroll
// bar actions, menu and control actions, resizes, closes, quit requests)
// injected through the toolkit's test interface into a program that reads
// it with bif 442 and draws where it points, while it also creates, shows
// and frees windows.
//
// Input: a run of steps, each a step byte and its operands. Bif 302 hands
// the program its next step; the injections happen inside that bif, so
// they reach the program's windows at its next pump, as real input does.
// The program reads every event with bif 442 (no wait) and draws at the
// event's position, inside one protected block, so every error lands and
// the next step runs.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_one.h"
#include "harness.h"
#include "objects/events.h"
#include "objects/objects.h"
#include "vm/errors.h"
#include "vm/operands.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "window/install.h"
#include "window/toolkit/xp.h"
#include "window/window.h"
#include "window_support.h"
#include "ybasm.h"

namespace {

struct reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (n--, *p++) : 0; }
    int16_t i16() {
        uint16_t v = byte();
        return int16_t(v << 8 | byte());
    }
};
reader input{nullptr, 0};

// The toolkit handle of a window the program has, picked by a byte (the
// default window when there is nothing else).
xp_id some_window(uint8_t b) {
    std::vector<xp_id> live;
    for (const auto& w : windows.win)
        if (w.tk_window > 0 && xp_win_valid(w.tk_window)) live.push_back(w.tk_window);
    if (live.empty()) return xp_no_id;
    return live[b % live.size()];
}

// A coordinate: mostly inside a window, sometimes far outside it.
int coordinate(reader& in) {
    uint8_t b = in.byte();
    if (b < 200) return b * 4;
    if (b < 250) return in.i16();
    return b == 250 ? -1 : b == 251 ? 32767 : -32768;
}

// Keys worth sending: printable ones, control characters, the named keys.
int some_key(uint8_t b) {
    static const int named[] = {xp_key_left, xp_key_right,   xp_key_up,       xp_key_down,
                                xp_key_home, xp_key_end,     xp_key_page_up,  xp_key_page_down,
                                xp_key_insert, xp_key_delete, xp_key_f2,      xp_key_f2 + 7,
                                xp_key_f11,  xp_key_f12,     27, 8, 9, 13};
    if (b < 128) return b;
    if (b < 192) return named[b % std::size(named)];
    return b;  // Latin-1
}

// Injects the input of one step; returns what the program does next:
// 0 read and draw, 1 create a window, 2 show it, 3 free one, 4 end.
int32_t inject() {
    uint8_t step = input.byte();
    const xp_id w = some_window(input.byte());
    const int kind = step % 12;
    if (w != xp_no_id) {
        switch (kind) {
        case 0:
        case 1: {
            uint8_t k = input.byte(), mods = input.byte();
            xp_test_key(w, some_key(k), mods & 1, mods & 2);
            break;
        }
        case 2:
        case 3: {
            static const int kinds[] = {xp_e_mouse_down, xp_e_mouse_up, xp_e_mouse_move, xp_e_mouse_dbl};
            uint8_t m = input.byte();
            int x = coordinate(input), y = coordinate(input);
            xp_test_mouse(w, kinds[m % 4], x, y, (m >> 2) % 3, m & 16, m & 32);
            break;
        }
        case 4: {
            uint8_t m = input.byte();
            xp_test_scroll(w, m % 2, (m >> 1) % 9, input.i16());
            break;
        }
        case 5: xp_test_menu(w, input.i16(), input.byte() & 1); break;
        case 6: {
            int16_t id = input.i16();
            xp_test_control(w, id, input.byte() % 4);
            break;
        }
        case 7: {
            // Sizes a user's drag can give, down to nothing.
            int width = input.byte() * 8, height = input.byte() * 6;
            xp_test_resize(w, width, height);
            break;
        }
        case 8: xp_test_close(w); break;
        case 9: xp_test_quit_request(input.byte() & 1); break;
        }
    }
    if (kind == 10) return 1 + input.byte() % 3;  // create, show or free
    if (kind == 11 && input.byte() == 0xFF) return 4;
    return 0;
}

// bif 302(more, what, id): the next step, or more := 0 at the end.
void hook_next() {
    vmaddr more = number_operand();
    vmaddr what = number_operand();
    vmaddr id = number_operand();
    if (input.n == 0) {
        set_integer(more, 0);
        return;
    }
    set_integer(more, 1);
    int32_t w = inject();
    set_integer(what, w);
    // Window ids the program may name: those it made, the default one, a
    // few that name nothing.
    static const int32_t ids[] = {1, 2, 3, 0, 99, -1};
    if (w == 2 || w == 3) set_integer(id, ids[input.byte() % std::size(ids)]);
}

const char* program = R"(
entry main
routine main
  prologue unit
    num more, what, id, w, a, b, x2, y2, n, code, calls, colour, cn, r, g, bl
    str t, line
    strarr at(1 to 1)
    strarr s(1 to 1)
    numarr v(1 to 1)
  endprologue
  bif 442(-1, t, w, a, b)
again: line 10
  bif 302(more, what, id)
  eq more, 0
  bset done
  add calls, 1, calls
  gt calls, 400
  bset done
  eq what, 4
  bset done
  line 20
  protect
  line 21
  eq what, 1
  bclr notmake
  bif 303(at, s, v)
  bif 508(0, id, at, s, v)
  jmp again
notmake: eq what, 2
  bclr notshow
  bif 508(4, id, at, s, v)
  jmp again
notshow: eq what, 3
  bclr events
  bif 508(6, id, at, s, v)
  jmp again
events: mov 0, n
read: bif 442(0, t, w, a, b)
  seq t, ""
  bset again
  add n, 1, n
  gt n, 64
  bset again
  add a, 7, x2
  add b, 5, y2
  add colour, 1, colour
  gt colour, 15
  bclr draw
  mov 0, colour
draw: nop
  bif 51(a, b, x2, y2, colour)
  bif 50(a, b, x2, y2, 0)
  bif 479(1, a, b, cn, r, g, bl)
  bif 13(w, line)
  cat t, line, line
  bif 119(a, b, 0, line)
  jmp read
  handler
  line 30
  bif 38(code)
  endhandler
  jmp again
done: line 40
  end 0
)";

}  // namespace

std::string fuzz_events(const uint8_t* data, size_t size) {
    static const asm_result image = assemble(program, "<events fuzz program>");
    if (!image.ok()) return "the events fuzz program does not assemble:\n" + image.error_text();
    // The application, so that quit requests reach the window code as at
    // a real start.
    window_test_app();
    input = reader{data, size};
    run_options o;
    o.max_instructions = 2'000'000;
    o.bifs = {{302, hook_next}, {303, window_kind_operands}};
    o.before_link = objects_before_link;
    run_result r;
    std::string escaped = guarded_run(image.bytes, o, r);
    if (!escaped.empty()) return escaped;
    // Whatever the input left open is closed, as at the end of a run.
    window_cleanup();
    objects_reset();
    if (!r.ended) return "the run did not reach a process end";
    // A close of the last window or an allowed quit request ends the run
    // another way; anything but a sound end is a finding.
    if (r.path == end_path::fatal_stop && r.fatal_text.find("instruction budget") == std::string::npos)
        return "the run ended with the fatal stop " + r.fatal_text;
    return {};
}
