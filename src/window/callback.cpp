// The window event callback every run-time window gets, the pump-enabled
// stack, the quit request with its shutdown query loop, and the waits.
#include <chrono>

#include "base/process.h"
#include "vm/bifcall.h"
#include "vm/interp.h"
#include "vm/state.h"
#include "window/toolkit/xp_textedit.h"
#include "window/toolkit/xp_wait.h"
#include "window/batch.h"
#include "window/print.h"
#include "window/window.h"

namespace {

constexpr xp_color system_window_colour = 0xFFFFFF;
constexpr size_t pump_stack_limit = 1000;

void queue(int32_t n, const xp_event& ev, int32_t source = 0) {
    if (window_hook.queue_event) window_hook.queue_event(ev.win, n, ev, source);
}

// What the end of the run leaves of a window: the record emptied, every
// handle it owned released.
void release_record(int32_t n, window_record& w) {
    // The batch grid is the default window's cells: a run that goes on
    // without the window still has them (the end of the run needs none).
    if (n == 0 && batch.grid_pending && !windows.closing) window_font(w);
    w.show_state = show_never;
    if (window_hook.window_destroyed) window_hook.window_destroyed(n);
    if (w.has_font && w.font.font >= 0) xp_font_destroy(w.font.font);
    if (w.pixmap >= 0) xp_pmap_destroy(w.pixmap);
    if (w.palette >= 0 && w.palette != windows.palette) xp_palet_destroy(w.palette);
    if (w.redraw_list) block_free(w.redraw_list);
    w = window_record{};  // tk_window free, title, channels, pen and brush gone
}

void on_create(int32_t n, window_record& w, const xp_event& ev) {
    if (w.tk_window <= 0) w.tk_window = ev.win;
    xp_dwin_clear(ev.win, system_window_colour);
    xp_rect c = xp_vobj_get_client_rect(ev.win);
    w.client_width = c.width();
    w.client_height = c.height();
    // A page setup made before the window was shown stays.
    if (!w.print.present) print_fetch_default(w);
    if (w.keep_pixmap && w.pixmap < 0) {
        int pw = w.client_width, ph = w.client_height;
        if (w.flags & wflag_screen_pixmap) xp_screen_size(pw, ph);
        w.pixmap = xp_pmap_create(pw > 0 ? pw : 1, ph > 0 ? ph : 1);
        if (w.pixmap >= 0) xp_dwin_clear(w.pixmap, system_window_colour);
    }
}

void on_destroy(int32_t n, window_record& w) {
    if (w.tk_window == window_free) return;
    bool ends_run = n == 0 && !windows.event_mode && !windows.closing;
    if (ends_run) {
        // The run ends as END ends it, with the windows' pictures kept first.
        windows.closing = true;
        if (const char* shot = std::getenv("YB_SCREENSHOT"); shot && *shot)
            window_write_screenshots(shot);
    }
    release_record(n, w);
    if (n == windows.highest)
        while (windows.highest > 0 && windows.win[windows.highest].tk_window == window_free)
            windows.highest--;
    if (ends_run) program_exit();
}

void on_size(int32_t n, window_record& w, const xp_event& ev) {
    w.client_width = ev.width;
    w.client_height = ev.height;
    xp_rect c{0, 0, ev.width, ev.height};
    xp_dwin_set_clip(ev.win, &c);
    xp_dwin_clear(ev.win, w.back_rgb);
    xp_rect outer = xp_vobj_get_outer_rect(ev.win);
    int fw = int(xp_get_attr(xp_attr_frame_width)), fh = int(xp_get_attr(xp_attr_frame_height));
    w.rect.left = outer.left + fw;
    w.rect.right = w.rect.left + ev.width;
    w.rect.bottom = outer.bottom - fh;
    w.rect.top = w.rect.bottom - ev.height;
    w.resized = true;
    if (windows.event_mode) queue(n, ev);
    xp_dwin_invalidate_rect(ev.win, nullptr);
    // A window with associated channels re-lays them out in B-code: the
    // routine of bif 445 runs when the interrupted loop resumes, and ends
    // with window method 99, which restores the window and the switch.
    if (vm.started && !w.channels.empty()) {
        pump_enabled_push();
        vm.pump_enabled = false;
        windows.saved = windows.current;
        windows.current = n;
        call_bcode_bif(445);
    }
}

void on_update(int32_t n, window_record& w, const xp_event& ev) {
    // A hidden window has nothing on the screen to repaint (showing it
    // asks for a repaint of all of it), so it never reports "REFRESH".
    if (!xp_vobj_is_visible(ev.win)) return;
    if (windows.text_edit_busy || xp_tx_processing()) return;
    if (w.update_skip > 0) {
        w.update_skip--;
        return;
    }
    if (w.full_repaint) {
        w.full_repaint = false;
        xp_dwin_invalidate_rect(ev.win, nullptr);
    } else if (w.keep_pixmap) {
        window_refresh(n, true);
    }
    if (windows.event_mode) queue(n, ev);
}

void on_close(int32_t n, window_record& w, const xp_event& ev) {
    if (!windows.event_mode) {
        xp_vobj_destroy(ev.win);
        return;
    }
    if (!(w.flags & wflag_no_hide)) {
        w.show_state = show_hidden;
        xp_vobj_set_visible(ev.win, false);
        if (n == 0) windows.default_not_shown = true;
    }
    queue(n, ev);
}

void on_scroll(int32_t n, window_record& w, const xp_event& ev) {
    bool vertical = ev.kind == xp_e_vscroll;
    int32_t source = vertical ? -2 : -1;
    bool thumb = ev.scroll_part == xp_sc_thumb_track || ev.scroll_part == xp_sc_thumb;
    int32_t pos = thumb ? ev.thumb : xp_win_get_scroll_pos(ev.win, vertical ? 0 : 1);
    (vertical ? w.vscroll : w.hscroll).position = pos;
    static const int kinds[7] = {0, 21, 23, 25, 27, 29, 29};
    if (ev.scroll_part < 1 || ev.scroll_part > 6) return;
    xp_event q = ev;
    q.kind = kinds[ev.scroll_part] + (vertical ? 0 : 1);
    q.thumb = pos;
    queue(n, q, source);
    // The program follows the bar while the toolkit is still in its
    // scroll handling.
    pump_enabled_push();
    vm.pump_enabled = false;
    if (vm.started) run_burst();
    pump_enabled_pop();
}

bool text_edit_takes(int32_t n, const xp_event& ev) {
    return window_hook.text_edit_event && window_hook.text_edit_event(n, ev);
}

void on_timer(const xp_event& ev) {
    window_timers& t = windows.timers;
    int32_t id = ev.y;
    if (id == t.input_timeout) {
        t.input_timeout = -1;
        t.timeout_expired = true;
    } else if (id == t.pause) {
        t.pause = -1;
    } else if (id == t.event_wait) {
        t.event_wait = -1;
        t.event_wait_fired = true;
    } else {
        for (int32_t& o : t.other)
            if (o == id) o = -1;
    }
}

}  // namespace

long window_event(int32_t n, const xp_event& ev) {
    window_record* wp = window_at(n);
    if (!wp) return 0;
    window_record& w = *wp;
    switch (ev.kind) {
    case xp_e_create: on_create(n, w, ev); break;
    case xp_e_destroy:
        // A record emptied by the Object interface's FREE (and perhaps
        // reused since) no longer holds this handle.
        if (w.tk_window == ev.win) on_destroy(n, w);
        break;
    case xp_e_focus:
        if (!ev.active && n >= 1) w.full_repaint = true;
        if (windows.event_mode) queue(n, ev);
        break;
    case xp_e_size: on_size(n, w, ev); break;
    case xp_e_update: on_update(n, w, ev); break;
    case xp_e_close: on_close(n, w, ev); break;
    case xp_e_mouse_down:
    case xp_e_mouse_dbl:
        // A press over a text edit is the text edit's (no capture: the
        // editor follows the drag itself).
        if (text_edit_takes(n, ev)) break;
        xp_win_trap_pointer(ev.win);
        w.mouse_x = int16_t(ev.x);
        w.mouse_y = int16_t(ev.y);
        if (ev.button == 0) w.mouse_state = ev.shift ? mouse_left_down_shift : mouse_left_down;
        if (windows.event_mode) queue(n, ev);
        break;
    case xp_e_mouse_up:
        xp_win_trap_pointer(xp_no_id);
        w.mouse_x = int16_t(ev.x);
        w.mouse_y = int16_t(ev.y);
        if (ev.button == 0) w.mouse_state = mouse_left_up;
        if (text_edit_takes(n, ev)) break;
        if (windows.event_mode) queue(n, ev);
        break;
    case xp_e_mouse_move:
        if (int16_t(ev.x) == w.mouse_x && int16_t(ev.y) == w.mouse_y) break;
        w.mouse_x = int16_t(ev.x);
        w.mouse_y = int16_t(ev.y);
        if (text_edit_takes(n, ev)) break;
        if (windows.event_mode && (w.flags & wflag_mouse_move)) queue(n, ev);
        break;
    case xp_e_char:
        // Keys are queued in and out of event-handling mode: the key bifs
        // read them. A key typed at the wait cursor is lost.
        if (ev.y == 0 || w.cursor == cursor_wait) break;
        // Insert is the program's at once; other keys go to an active text
        // edit first.
        if (ev.y != xp_key_insert && text_edit_takes(n, ev)) break;
        queue(n, ev);
        break;
    case xp_e_vscroll:
    case xp_e_hscroll: on_scroll(n, w, ev); break;
    case xp_e_command: {
        // Items up to 10000 reach the program as keys.
        xp_event q = ev;
        if (ev.y < 10001) q.kind = xp_e_char;
        queue(n, q);
        break;
    }
    case xp_e_control:
        if (window_hook.control_event) window_hook.control_event(n, ev);
        break;
    case xp_e_timer: on_timer(ev); break;
    default: break;  // help: nothing
    }
    return 0;
}

void pump_enabled_push() {
    if (windows.pump_stack.size() < pump_stack_limit) windows.pump_stack.push_back(vm.pump_enabled);
}

void pump_enabled_pop() {
    if (windows.pump_stack.empty()) {
        vm.pump_enabled = false;
        return;
    }
    vm.pump_enabled = windows.pump_stack.back() != 0;
    windows.pump_stack.pop_back();
}

void window_wait(int64_t ms, bool (*done)()) {
    using clock = std::chrono::steady_clock;
    const clock::time_point end = clock::now() + std::chrono::milliseconds(ms);
    window_timers& t = windows.timers;
    if (t.event_wait >= 0) xp_timer_destroy(t.event_wait);
    t.event_wait_fired = false;
    window_record* w = window_in_use(windows.current);
    if (!w || w->tk_window <= 0) w = window_in_use(0);
    int32_t ms32 = ms > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(ms);
    t.event_wait = w && w->tk_window > 0 ? xp_timer_create(w->tk_window, ms32) : -1;
    for (;;) {
        pump_messages();
        if (done() || t.event_wait_fired) break;
        clock::time_point now = clock::now();
        if (now >= end) break;  // no window to hold the timer: the clock decides
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        xp_wait_events(int(left > 100 ? 100 : left));
    }
    if (t.event_wait >= 0) xp_timer_destroy(t.event_wait);
    t.event_wait = -1;
    t.event_wait_fired = false;
}

void window_quit_request(const xp_event& ev) {
    if (!ev.query) program_exit();
    // A program that is ending (END's last pump delivers the request) has
    // no event loop left to answer in: its B-code must not run again.
    if (!windows.event_mode || !vm.started || vm.ending || windows.quit_depth > 0) {
        xp_app_allow_quit(true);
        return;
    }
    // The program answers with window method 14 or 15 while it runs here.
    windows.quit_state = 2;
    xp_event q = ev;
    q.win = windows.win[0].tk_window;
    q.kind = xp_e_quit;
    queue(0, q);
    windows.quit_depth++;
    bool saved_main = vm.main_mode;
    vm.main_mode = false;
    run_nested_until_main_mode();
    vm.main_mode = saved_main;
    windows.quit_depth--;
    xp_app_allow_quit(windows.quit_state != 0);
}

void window_answer_quit(bool allow) {
    windows.quit_state = allow ? 1 : 0;
    // Ends the shutdown query loop, if one runs.
    if (windows.quit_depth > 0) vm.main_mode = true;
}

void window_quit_message(int code) {
    process_hook.end(end_path::program_exit, code, std::string());
    process_end_default(end_path::program_exit, code, std::string());
}
