// The window table, the default window, the refresh step and the closing
// at the end of the run.
#include "window/window.h"
#include "window/batch.h"
#include "window/splash.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/process.h"
#include "vm/interp.h"
#include "vm/state.h"
#include "vm/values/number.h"

// Keeps the table of window records and the colour tables, and works on both: finding a record by
// number or toolkit handle, making and first showing window 0, replaying drawn objects, and
// turning colour numbers into values. Window 0 is created hidden, and stays so until
// window_check_default shows it. Creation builds the colours before the palette and drawing tools,
// since both read them. Objects recorded by window_redraw_append are played back in order by
// window_refresh through a hook.
window_state windows;
// Static storage starts zeroed, so an uninstalled hook is a null pointer; test it before calling,
// as window_refresh does.
window_hooks window_hook;

namespace {

// The system window colour new windows are cleared with.
constexpr xp_color system_window_colour = 0xFFFFFF;

// Copies at most 11 bytes and ends the name at index 11, so a longer name is cut. "Courier New" is
// exactly 11 bytes and fits whole.
void set_family(font_record& f, const char* family) {
    std::strncpy(f.family, family, 11);
    f.family[11] = 0;
}

// The default window's font: "Courier New" 10 for text, on the window and
// its backing pixmap. Its metrics and the control metrics wait for
// window_font (measure_default_font).
void default_fonts(window_record& w) {
    font_record& f = w.font;
    f = font_record{};
    w.has_font = true;
    f.font = xp_font_create();
    xp_font_set_family(f.font, "Courier New");
    xp_font_set_style(f.font, 0);
    xp_font_set_size(f.font, 10);
    xp_font_map(f.font, w.tk_window);
    xp_dwin_set_font(w.tk_window, f.font);
    if (w.pixmap >= 0) xp_dwin_set_font(w.pixmap, f.font);
    f.size = 10;
    f.style = 0;
    set_family(f, "Courier New");
    f.measured = false;
}

// The control metrics from "system" 10, then the text metrics from the
// font itself, measured on the window: the font is "system" only while the
// "o" is measured, as when the window was made.
void measure_default_font(window_record& w) {
    font_record& f = w.font;
    f.measured = true;
    if (w.tk_window <= 0 || f.font < 0) return;
    const int32_t shown_font = xp_dwin_get_font(w.tk_window);
    xp_dwin_set_font(w.tk_window, f.font);
    xp_font_set_family(f.font, "system");
    int o = xp_dwin_get_text_width(w.tk_window, "o");
    windows.control_w9 = 9 * o;
    windows.control_w2 = 2 * o;
    windows.control_w1 = o;
    xp_font_set_family(f.font, "Courier New");
    xp_font_metrics m = xp_dwin_get_font_metrics(w.tk_window);
    f.leading = m.leading;
    f.ascent = m.ascent;
    f.descent = m.descent;
    f.char_width = xp_dwin_get_text_width(w.tk_window, "W");
    f.line_height = m.leading + m.ascent + m.descent;
    xp_dwin_set_font(w.tk_window, shown_font);
}

// Pen and brush of a drawable as the record describes them.
void default_tools(window_record& w) {
    // Needs colours_build to have run, because colour_value reads the named table: -1 gives entry
    // 1 (black) and -2 entry 2 (white). The record keeps the colour numbers, while the toolkit
    // gets the values.
    xp_ctools t;
    t.pen_width = 1;
    t.pen_pat = xp_pat_solid;
    t.pen_style = xp_style_solid;
    t.pen_color = colour_value(-1);
    t.brush_color = colour_value(-1);
    t.brush_pat = xp_pat_hollow;
    t.back_color = colour_value(-2);
    t.fore_color = colour_value(-1);
    t.opaque_text = false;
    t.mode = xp_mode_copy;
    xp_dwin_set_draw_ctools(w.tk_window, t);
    if (w.pixmap >= 0) xp_dwin_set_draw_ctools(w.pixmap, t);
    w.pen = pen_record{1, -1, xp_style_solid, 0};
    w.brush = brush_record{-1, xp_pat_hollow};
    w.fore_colour = -1;
    w.back_colour = -2;
    w.back_rgb = colour_value(-2);
    w.draw_mode = 0;
}

void create_default_window(int32_t number) {
    if (number != 0) fatal_stop("Internal error: Tried to open non-default window.");
    int sw = 0, sh = 0;
    xp_screen_size(sw, sh);

    window_record& w = windows.win[0];
    w = window_record{};
    // Marks the record as in use before a toolkit handle exists: window_in_use accepts 0 but
    // rejects -1. window_of_tk cannot find the window until the real handle is stored after
    // creation.
    w.tk_window = window_unshown;
    w.mouse_state = mouse_idle;
    w.caret_on = false;
    w.caret_row = w.caret_column = 1;
    w.cursor = cursor_arrow;
    w.flags = 3;
    w.kind = 1;
    w.keep_pixmap = true;
    w.show_state = show_hidden;
    w.title = "Yarrow BASIC Desk Edition";
    w.pen = pen_record{0, 0, 0, 0};
    w.brush = brush_record{0, 0};
    w.fore_colour = w.back_colour = 0;
    // The size event of the creation clears the window with the background
    // colour before the drawing tools are set: white, not black, so the
    // window never flashes black.
    w.back_rgb = system_window_colour;
    windows.default_not_shown = true;

    xp_win_desc d;
    d.kind = xp_wk_document;
    d.rect = xp_rect{40, 80, sw - 40, sh - 40};
    d.title = w.title;
    d.menu_bar = true;
    d.resizable = true;
    d.close_box = true;
    d.iconizable = true;
    d.vscroll = d.hscroll = false;
    d.hidden = true;
    d.callback = window_event;
    d.data = number;
    xp_id id = xp_win_create_def(d);
    if (id == xp_no_id) fatal_stop("Internal error: Can't create default window");
    w.tk_window = id;

    // Replaces the unmatched tables with ones matched to the display. This has to precede the
    // palette, which copies from the colour table, and default_tools, which looks up its colours.
    colours_build(int(xp_get_attr(xp_attr_display_bits)), true);
    // A palette from the colour table, as the window method that sets a
    // window's palette builds it.
    windows.palette = xp_palet_create(xp_pal_empty);
    if (windows.palette >= 0) {
        xp_palet_set_colors(windows.palette, windows.colours.data(), int(windows.colours.size()));
        xp_vobj_set_palet(id, windows.palette);
        w.palette = windows.palette;
    }
    default_fonts(w);
    default_tools(w);
    windows.created = true;
}

}  // namespace

void window_reset() {
    for (auto& w : windows.win) w = window_record{};
    windows.current = windows.saved = windows.highest = 0;
    windows.default_not_shown = false;
    windows.closing = false;
    windows.created = false;
    windows.event_mode = false;
    windows.text_edit_busy = false;
    windows.max_colour = 255;
    windows.colours.clear();
    windows.palette = -1;
    windows.control_w9 = windows.control_w2 = windows.control_w1 = 0;
    windows.timers = window_timers{};
    windows.quit_state = 1;
    windows.pump_stack.clear();
    windows.quit_depth = 0;
    windows.stop_key_setting = 0;
    colours_build(24, false);
}

font_record& window_font(window_record& w) {
    if (!w.font.measured) measure_default_font(w);
    // The batch grid is sized from the default window's cells.
    if (batch.grid_pending && &w == &windows.win[0]) batch_size_grid(w.font.char_width, w.font.line_height);
    return w.font;
}

int32_t window_control_width() {
    window_font(windows.win[0]);
    return windows.control_w1;
}

window_record* window_at(int32_t n) {
    if (n < 0 || n >= window_table_size) return nullptr;
    return &windows.win[n];
}

// An unshown window, whose handle is 0, counts as in use, so callers that draw must also check for
// a handle above 0.
window_record* window_in_use(int32_t n) {
    window_record* w = window_at(n);
    return w && w->tk_window != window_free ? w : nullptr;
}

int32_t window_of_tk(int32_t tk) {
    // 0 and -1 are markers that several records can share, not handles, so they must not match a
    // record.
    if (tk <= 0) return -1;
    for (int i = 0; i < window_table_size; i++)
        if (windows.win[i].tk_window == tk) return i;
    return -1;
}

void window_create_default() { create_default_window(0); }

void window_check_default() {
    if (windows.current != 0 || !windows.default_not_shown) return;
    window_record& w = windows.win[0];
    if (w.tk_window <= 0) return;
    xp_id id = w.tk_window;
    xp_vobj_set_visible(id, true);
    pump_messages();
    if (!xp_win_valid(id)) return;  // closed while its events were processed
    xp_vobj_raise(id);
    xp_scr_set_focus_vobj(id);
    // The splash stays in sight until it is clicked or dismissed.
    splash_keep_above();
    windows.default_not_shown = false;
    w.show_state = show_shown;
}

void window_refresh(int32_t n, bool copy) {
    window_record* w = window_in_use(n);
    if (!w || w->tk_window <= 0) return;
    if (copy && w->pixmap >= 0) {
        // Source and destination are the same rectangle, so the pixmap's top left part is copied
        // unscaled even when the pixmap is larger than the client area.
        xp_rect c{0, 0, w->client_width, w->client_height};
        xp_dwin_draw_pmap(w->tk_window, w->pixmap, c, c, 3);
    }
    if (w->redraw_length == 0 || !window_hook.redraw_object) return;
    w->replaying = true;
    // The list may grow or be replaced while an object redraws; read each
    // entry afresh through the record.
    for (uint32_t off = 0; off + 16 <= w->redraw_length;) {
        // Publishes the offset of the entry being replayed. The record itself sits in a fixed
        // array, so `w` stays valid across the hook call, whereas `e` may not.
        w->replay_cursor = off;
        vmaddr e = w->redraw_list + off;
        uint32_t size = vm_rd32(e);
        int32_t kind = vm_rds32(e + 4);
        if (size < 16) break;  // a damaged list: stop rather than loop
        int32_t id = num_to_int(e + 8);
        if (kind == redraw_graphic || (kind == redraw_control && !w->suspended))
            window_hook.redraw_object(n, kind, id);
        // Uses the size read before the hook ran, so the step does not depend on a block that may
        // have moved.
        off += size;
    }
    w->replaying = false;
}

void window_redraw_append(int32_t n, int32_t kind, int32_t id) {
    window_record* w = window_in_use(n);
    if (!w) return;
    uint32_t len = w->redraw_length;
    // Room for 8 entries at first. With a 128-byte block full, the ninth needs 144 bytes, so the
    // block grows to 288, enough for 18.
    if (w->redraw_list == 0) w->redraw_list = block_alloc(16 * 8);
    else if (block_size(w->redraw_list) < len + 16)
        w->redraw_list = block_resize(w->redraw_list, 2 * (len + 16));
    vmaddr e = w->redraw_list + len;
    vm_wr32(e, 16);
    vm_wr32(e + 4, uint32_t(kind));
    set_integer(e + 8, id);
    // Updated last, so a failed allocation or a half-written entry never becomes part of the list.
    w->redraw_length = len + 16;
}

uint32_t colour_value(int32_t n) {
    // The mask drops the top byte, leaving 24 bits. Numbers past the table's end give 0 instead of
    // reading beyond it.
    if (n >= 0) return n < int32_t(windows.colours.size()) ? windows.colours[size_t(n)] & 0xFFFFFF : 0;
    if (n >= -9) return windows.named[-n] & 0xFFFFFF;
    return 0;
}

void colours_build(int bits, bool match_display) {
    static const uint32_t standard[16] = {
        0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAAAA00, 0xAAAAAA,
        0x555555, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
    };
    static const uint32_t named[10] = {
        0xFFFFFF, 0x000000, 0xFFFFFF, 0xAA0000, 0x00AA00, 0x0000AA,
        0x00AAAA, 0xAA00AA, 0xFFFF00, 0xAAAA00,
    };
    int32_t m;
    if (bits == 2) m = 1;
    else if (bits == 4) m = 15;
    else if (bits == 8) m = 255;
    else m = 255;  // the default palette holds 256 entries
    windows.max_colour = m;
    // The colours the display can show (a true-colour display shows them all).
    for (int i = 0; i < 16; i++)
        windows.standard[i] = match_display ? xp_nearest_color(standard[i]) : standard[i];
    for (int i = 0; i < 10; i++)
        windows.named[i] = match_display ? xp_nearest_color(named[i]) : named[i];
    // At least 16 entries even when M is 1, because the loop below always fills 16.
    windows.colours.assign(size_t(std::max(16, m + 1)), 0);
    for (int i = 0; i < 16; i++)
        windows.colours[size_t(i)] = m <= 1 ? (i == 0 ? 0xFFFFFF : 0x000000) : windows.standard[i];
    // The last two entries become white and black, overwriting standard colours when M is 15: 14
    // turns from yellow to white, 15 from white to black. With M 255 they are 254 and 255, and 16
    // to 253 stay 0.
    windows.colours[size_t(m - 1 >= 0 ? m - 1 : 0)] = 0xFFFFFF;
    windows.colours[size_t(m)] = 0x000000;
}
