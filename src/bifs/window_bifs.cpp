// Window bifs: metrics (117), resized (399), settings (437), font
// information (473).
#include <string>

#include "bifs/args.h"
#include "bifs/bifs.h"
#include "base/process.h"
#include "vm/state.h"
#include "window/msgbox.h"
#include "window/splash.h"
#include "window/window.h"

namespace {

std::string cell_text(vmaddr cell) {
    str_bytes b = cell_bytes(cell);
    return std::string(reinterpret_cast<const char*>(b.p), b.n);
}

}  // namespace

// -> client width, client height, character width, line height, 0, 0 of
// the current window
void bif_window_metrics() {
    vmaddr out[6];
    for (auto& o : out) o = number_operand();
    window_record& w = current_window();
    const font_record& f = window_font(w);
    set_integer(out[0], w.client_width);
    set_integer(out[1], w.client_height);
    set_integer(out[2], f.char_width);
    set_integer(out[3], f.line_height);
    set_integer(out[4], 0);
    set_integer(out[5], 0);
}

// -> 1 once after any number of size events of the current window, else 0
void bif_window_resized() {
    vmaddr out = number_operand();
    window_record& w = current_window();
    set_integer(out, w.resized ? 1 : 0);
    w.resized = false;
}

// Settings: keyword, text, number (in or out). Keywords are compared
// exactly; an unknown one does nothing.
void bif_settings() {
    vmaddr kw_cell = string_operand();
    vmaddr text_cell = string_operand();
    vmaddr num = number_operand();
    const std::string kw = cell_text(kw_cell);
    if (kw == "stt") {
        std::string t = cell_text(text_cell);
        if (!t.empty()) xp_task_set_title(t);
    } else if (kw == "sdt") {
        window_record& w = current_window();
        w.title = cell_text(text_cell);
        if (w.tk_window > 0) xp_vobj_set_title(w.tk_window, w.title);
    } else if (kw == "aaw") {
        set_integer(num, windows.current);
    } else if (kw == "dialog") {
        msgbox_info("%s", cell_text(text_cell).c_str());
    } else if (kw == "DEBUG" || kw == "debug") {
        debug_log("%s", cell_text(text_cell).c_str());
    } else if (kw == "afw") {
        int32_t n = window_of_tk(xp_scr_get_focus_vobj());
        set_integer(num, n >= 0 ? n : windows.current);
    } else if (kw == "DISMISS SPLASH") {
        splash_dismiss();
    } else if (kw == "SEGMENT COUNT") {
        set_integer(num, int32_t(vm.routine_count));
    } else if (kw == "CHECK STOP KEY") {
        windows.stop_key_setting = num_to_int(num);
    } else if (kw == "DEFAULT WINDOW CHECK") {
        window_first_use();
    } else if (kw == "CHECK NULL") {
        debug_log("checking null");
        vmaddr b = cell_block(text_cell);
        if (b != empty_string)
            debug_log("bad null! %x %d %d %x %d %d", b, str_refcnt(b), str_len(b), empty_string,
                      str_refcnt(empty_string), str_len(empty_string));
    }
}

// Window, selector, text -> font information of the window's font record:
// 1 character width, 2 line height, 3 the record's unset word, 4 ascent,
// 5 descent, anything else the pixel width of the text. A negative window
// is the current window; a window with no record in use gives 0.
void bif_font_info() {
    int32_t n = read_int_operand();
    int32_t selector = read_int_operand();
    vmaddr text_cell = string_operand();
    vmaddr out = number_operand();
    window_record* w = n < 0 ? &current_window() : window_in_use(n);
    int32_t v = 0;
    if (w && w->has_font) {
        window_font(*w);
        switch (selector) {
        case 1: v = w->font.char_width; break;
        case 2: v = w->font.line_height; break;
        case 3: v = w->font.unset; break;
        case 4: v = w->font.ascent; break;
        case 5: v = w->font.descent; break;
        default:
            if (w->tk_window > 0) v = xp_dwin_get_text_width(w->tk_window, cell_text(text_cell));
            break;
        }
    }
    set_integer(out, v);
}
