// Text cells, the caret, plotted text, GET MOUSE, the input time-out, the
// pause wait and the end-of-run prompt.
#include "window/text.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>

#include "vm/errors.h"
#include "vm/interp.h"
#include "vm/state.h"
#include "window/batch.h"
#include "window/toolkit/xp.h"
#include "window/toolkit/xp_wait.h"
#include "window/drawables.h"
#include "window/window.h"

text_state text;

namespace {

// Sets the wait flag for its lifetime, restoring the value it had (also
// when an error or a process end leaves through it).
struct waiting_scope {
    bool saved;
    waiting_scope() : saved(vm.wait_flag) { vm.wait_flag = true; }
    ~waiting_scope() { vm.wait_flag = saved; }
};

// Batch mode feeds its grid from the default window and may leave the
// pixels alone (nobody sees them).
bool batch_window() { return batch.on && windows.current == 0; }
bool draw_pixels() { return !batch_window() || batch.draw_pixels; }

// A position computed in 64 bits; false when it lies beyond what a 32-bit
// drawing coordinate can reach (nothing could be visible there).
bool fits(int64_t v) { return v > INT_MIN / 2 && v < INT_MAX / 2; }

// How many characters of a text starting at x could ever be visible on
// drawables no wider than `limit`: every character is at least a pixel.
uint32_t visible_chars(int64_t x, int32_t limit, uint32_t n) {
    if (x >= limit) return 0;
    int64_t room = int64_t(limit) - x;
    return room < int64_t(n) ? uint32_t(room) : n;
}

int32_t widest(const drawables& ds) {
    int32_t w = 0;
    for (int i = 0; i < ds.n; i++) {
        xp_rect r = xp_pmap_get_rect(ds.d[i]);
        if (r.width() > w) w = r.width();
    }
    return w;
}

// Fills r with the window's background colour, pen and brush in that
// colour, and puts the tools back.
void fill_background(xp_id d, const window_record& w, const xp_rect& r) {
    xp_ctools saved = xp_dwin_get_draw_ctools(d);
    xp_ctools t = saved;
    t.pen_color = w.back_rgb;
    t.pen_pat = xp_pat_solid;
    t.pen_width = 1;
    t.brush_color = w.back_rgb;
    t.brush_pat = xp_pat_solid;
    xp_dwin_set_draw_ctools(d, t);
    xp_dwin_draw_rect(d, r);
    xp_dwin_set_draw_ctools(d, saved);
}

// Bif 45's and 46's rectangle, in 64 bits.
struct block_rect {
    int64_t left, top, right, bottom;
    bool ok() const { return fits(left) && fits(top) && fits(right) && fits(bottom); }
    xp_rect rect() const { return {int(left), int(top), int(right), int(bottom)}; }
};

block_rect cell_block(const font_record& f, int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
    return {int64_t(c1 - int64_t(1)) * f.char_width, int64_t(r1) * f.line_height - f.ascent - f.leading,
            int64_t(c2) * f.char_width, int64_t(r2) * f.line_height + f.descent};
}

bool pause_fired() { return windows.timers.pause == -1; }
bool key_waiting() { return text.pending_keys && text.pending_keys() > 0; }

// Placing: hide the caret when it is on (else the toolkit makes one of the
// system's default width and height H), move it to the cell, show it.
void place_caret(window_record& w) {
    if (w.tk_window <= 0) return;
    if (w.caret_on) xp_caret_hide(w.tk_window);
    const font_record& f = window_font(w);
    int64_t x = int64_t(f.char_width) * (w.caret_column - int64_t(1));
    int64_t y = int64_t(f.line_height) * (w.caret_row - int64_t(1));
    if (fits(x) && fits(y)) xp_caret_show(w.tk_window, int(x), int(y), 0, f.line_height);
}

}  // namespace

void text_reset() { text = text_state{}; }

void text_write_cell(int32_t row, int32_t col, const uint8_t* bytes, uint32_t n) {
    window_first_use();
    window_record& w = current_window();
    const font_record& f = window_font(w);
    if (batch_window()) batch_write(row, col, bytes, n);
    if (!draw_pixels()) return;
    int64_t x = (col - int64_t(1)) * f.char_width;
    int64_t y = (row - int64_t(1)) * f.line_height + f.ascent;
    drawables ds = drawables_of(w);
    if (!fits(x) || !fits(y) || ds.n == 0) return;
    uint32_t count = visible_chars(x, widest(ds), n);
    if (count == 0) return;
    std::string s(reinterpret_cast<const char*>(bytes), count);
    for (int i = 0; i < ds.n; i++) {
        int width = xp_dwin_get_text_width(ds.d[i], s);
        fill_background(ds.d[i], w,
                        {int(x), int(y - f.ascent), int(x + width), int(y + f.descent + f.leading)});
        xp_dwin_draw_text(ds.d[i], int(x), int(y), s);
    }
    window_refresh(windows.current);
}

void text_clear_cells(int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
    window_record& w = current_window();
    const font_record& f = window_font(w);
    if (batch_window()) batch_clear(r1, c1, r2, c2);
    if (!draw_pixels()) return;
    block_rect b = cell_block(f, r1, c1, r2, c2);
    drawables ds = drawables_of(w);
    if (!b.ok() || ds.n == 0) return;
    for (int i = 0; i < ds.n; i++) {
        // The text colour too: a hatched brush's gaps take it.
        xp_ctools saved = xp_dwin_get_draw_ctools(ds.d[i]);
        xp_ctools t = saved;
        t.pen_color = t.brush_color = t.fore_color = w.back_rgb;
        t.pen_pat = t.brush_pat = xp_pat_solid;
        t.pen_width = 1;
        xp_dwin_set_draw_ctools(ds.d[i], t);
        xp_dwin_draw_rect(ds.d[i], b.rect());
        xp_dwin_set_draw_ctools(ds.d[i], saved);
    }
    window_refresh(windows.current);
}

void text_scroll_cells(int32_t r1, int32_t c1, int32_t r2, int32_t c2, int32_t lines) {
    window_record& w = current_window();
    if (w.suspended) return;
    const font_record& f = window_font(w);
    if (batch_window()) batch_scroll(r1, c1, r2, c2, lines);
    if (!draw_pixels()) return;
    block_rect b = cell_block(f, r1, c1, r2, c2);
    int64_t dy = -int64_t(lines) * f.line_height;
    drawables ds = drawables_of(w);
    if (!b.ok() || !fits(dy) || ds.n == 0) return;
    for (int i = 0; i < ds.n; i++) xp_dwin_scroll_rect(ds.d[i], b.rect(), 0, int(dy));
    window_refresh(windows.current);
}

void text_set_caret_position(int32_t row, int32_t col) {
    window_record& w = current_window();
    w.caret_row = row;
    w.caret_column = col;
    if (w.caret_on) place_caret(w);
}

void text_set_caret_on(int32_t on) {
    window_record& w = current_window();
    if (on == 1) place_caret(w);
    else if (w.tk_window > 0) xp_caret_hide(w.tk_window);
    w.caret_on = on == 1;
}

void text_plot(int32_t x, int32_t y, int32_t justification, const uint8_t* bytes, uint32_t n) {
    window_first_use();
    window_record& w = current_window();
    drawables ds = drawables_of(w);
    if (ds.n == 0 || (batch_window() && !batch.draw_pixels)) return;
    const font_record& f = window_font(w);
    const int32_t h = justification % 4, v = justification / 4;
    int64_t base = y;
    switch (v) {
    case 0: base = int64_t(y) - f.descent; break;
    case 1: base = y; break;
    case 2: base = int64_t(y) + f.line_height / 2 - f.descent; break;
    case 3:
    case 4: base = int64_t(y) + f.ascent; break;
    default: break;
    }
    // Centred and right-aligned texts begin left of x, by up to one and a
    // half widths: measure what could reach the drawable from there.
    std::string s(reinterpret_cast<const char*>(bytes), n);
    int32_t limit = widest(ds);
    if (h == 0 && x >= 0) s.resize(visible_chars(x, limit, n));
    else if (s.size() > 4 * size_t(limit) + 4) s.resize(4 * size_t(limit) + 4);
    const bool opaque = (w.flags & wflag_opaque_plot) != 0;
    for (int i = 0; i < ds.n; i++) {
        int64_t width = xp_dwin_get_text_width(ds.d[i], s);
        int64_t left = int64_t(x) - (width * h) / 2;
        if (!fits(left) || !fits(base)) continue;
        xp_ctools saved = xp_dwin_get_draw_ctools(ds.d[i]);
        xp_ctools t = saved;
        t.opaque_text = opaque;
        xp_dwin_set_draw_ctools(ds.d[i], t);
        xp_dwin_draw_text(ds.d[i], int(left), int(base), s);
        xp_dwin_set_draw_ctools(ds.d[i], saved);
    }
    window_refresh(windows.current);
}

void text_get_mouse(int32_t& x, int32_t& y, int32_t& state) {
    window_first_use();
    pump_messages();
    window_record& w = current_window();
    x = w.mouse_x;
    y = w.mouse_y;
    state = w.mouse_state;
    if (state == mouse_left_down || state == mouse_left_down_shift) w.mouse_state = mouse_held;
    else if (state == mouse_left_up) w.mouse_state = mouse_idle;
}

void text_input_timeout_start(int32_t seconds) {
    if (seconds < 0) raise_error(8402);
    int64_t ms = int64_t(seconds) * 1000;
    if (ms > INT_MAX) ms = INT_MAX;
    windows.timers.input_timeout = xp_timer_create(current_window().tk_window, int(ms));
}

void text_input_timeout_cancel() {
    if (windows.timers.input_timeout != -1) xp_timer_destroy(windows.timers.input_timeout);
    windows.timers.input_timeout = -1;
}

void text_wait_step(bool (*done)(), int ms) {
    pump_messages();
    if (done && done()) return;
    xp_wait_events(ms);
}

void text_pause_wait(int32_t ms) {
    if (ms <= 0) return;
    batch_flush_for_wait();
    waiting_scope waiting;
    xp_id timer = xp_timer_create(current_window().tk_window, ms);
    if (timer == xp_no_id) {
        // No window to time on (a window object not shown yet): the clock.
        using clock = std::chrono::steady_clock;
        const clock::time_point end = clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            pump_messages();
            clock::time_point now = clock::now();
            if (now >= end) return;
            xp_wait_events(int(std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
        }
    }
    windows.timers.pause = timer;
    // A window destroyed meanwhile takes its timer with it.
    const xp_id win = current_window().tk_window;
    while (!pause_fired() && xp_win_valid(win)) text_wait_step(pause_fired, 1000);
    if (!pause_fired()) windows.timers.pause = -1;
}

void text_end_prompt(const char* prompt) {
    if (batch.on) return;
    window_record& w = windows.win[0];
    if (w.tk_window <= 0) {
        // No window to show it in (gone, or never made).
        std::fprintf(stderr, "%s\n", prompt);
        std::fflush(stderr);
        return;
    }
    int32_t saved = windows.current;
    windows.current = 0;
    window_first_use();
    drawables ds = drawables_of(w);
    for (int i = 0; i < ds.n; i++) xp_dwin_draw_text(ds.d[i], 1, w.client_height - 10, prompt);
    window_refresh(0);
    windows.current = saved;
    if (xp_headless()) {
        pump_messages();
        return;
    }
    waiting_scope waiting;
    while (!key_waiting() && windows.win[0].tk_window > 0) text_wait_step(key_waiting, 1000);
}

void text_install() { interp_hook.end_prompt = text_end_prompt; }

void text_batch_start() {
    const window_record& w = windows.win[0];
    batch_start(w.tk_window, w.client_width, w.client_height);
}
