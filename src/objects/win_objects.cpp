// Window objects: windows 1..99 (and the default window 0) driven through
// the Object interface. The records live in the window table (window.h);
// what only the methods need (the screen rectangle, the full font name,
// the cursor) is kept beside it in `window_objects`.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/process.h"
#include "objects/attrs.h"
#include "objects/events.h"
#include "objects/objects.h"
#include "vm/bifcall.h"
#include "vm/errors.h"
#include "vm/interp.h"
#include "vm/state.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "window/print.h"
#include "window/toolkit/xp_keys.h"
#include "window/window.h"

// Carries out the numbered window methods on records of the window table. window_create fills a
// free slot, window_method checks the id and dispatches, and window_object_free tears the window
// down. Attribute lists are walked name by name, with values taken from or written to the string
// and number arrays through running positions. Settings are kept in the record and in its
// window_extra, and the toolkit window itself is not made until window_show, which then pushes
// bars, font and drawing tools to it. The helpers that push settings return early while there is
// no toolkit window, so window_set can call them at any time.
window_object_state window_objects;

namespace {

constexpr xp_color system_window_colour = 0xFFFFFF;

// Attribute-flag bits of a window object.
enum : int32_t {
    af_resize = 0x1, af_close = 0x2, af_visible = 0x4, af_vscroll = 0x8, af_hscroll = 0x10,
    af_iconizable = 0x20, af_solid_mix = 0x40, af_no_hide = 0x80, af_mouse_move = 0x100,
    af_opaque = 0x200,
};

// No range check here: n must already be a valid table index, 0 to 99, as window_checked or
// window_create ensures.
window_extra& extra(int32_t n) { return window_objects.win[n]; }

void set_flag(window_record& w, int32_t bit, int32_t v) {
    // Any non-zero value sets the bit, so window_get reports 1 for an attribute that was set to 5.
    if (v) w.attr_flags |= bit;
    else w.attr_flags &= ~bit;
    // The window callback reads these two in the window flags.
    if (bit == af_no_hide) w.flags = v ? (w.flags | wflag_no_hide) : (w.flags & ~wflag_no_hide);
    if (bit == af_mouse_move) w.flags = v ? (w.flags | wflag_mouse_move) : (w.flags & ~wflag_mouse_move);
    if (bit == af_opaque) w.flags = v ? (w.flags | wflag_opaque_plot) : (w.flags & ~wflag_opaque_plot);
}

// True while the record holds a toolkit handle, even if that window is hidden; whether the user
// can see it is kept in show_state. window_hide leaves the handle in place, so this stays true
// afterwards.
bool shown(const window_record& w) { return w.tk_window > 0; }

// The window's drawing tools as its record describes them, on the window
// and its backing pixmap.
void apply_tools(int32_t n) {
    window_record& w = windows.win[n];
    if (!shown(w)) return;
    xp_ctools t;
    t.pen_width = w.pen.width;
    // Pattern 1 draws hollow; the other values that attribute 16 accepts, 2 and 9, both draw
    // solid.
    t.pen_pat = w.pen.pattern == 1 ? xp_pat_hollow : xp_pat_solid;
    t.pen_style = w.pen.style;
    t.pen_color = colour_value(w.pen.colour);
    t.brush_pat = w.brush.pattern;
    t.brush_color = colour_value(w.brush.colour);
    // Attribute 20 stores the mode unchecked, so a value outside 0 to 7 is turned into copy mode
    // here, while window_get still reports the number that was given.
    t.mode = w.draw_mode >= 0 && w.draw_mode <= 7 ? w.draw_mode : xp_mode_copy;
    t.fore_color = colour_value(w.fore_colour);
    // The background was resolved when attribute 19 was set or the window was created; the other
    // colours are resolved on each call.
    t.back_color = w.back_rgb;
    t.opaque_text = (w.attr_flags & af_opaque) != 0;
    xp_dwin_set_draw_ctools(w.tk_window, t);
    // The backing pixmap gets the same tools, so that drawing repeated there looks the same as on
    // the window.
    if (w.pixmap >= 0) xp_dwin_set_draw_ctools(w.pixmap, t);
}

// The font record from the window's font attributes: the toolkit font, then
// the text metrics derived from it.
void apply_font(int32_t n) {
    window_record& w = windows.win[n];
    if (!shown(w)) return;
    // Metrics still to measure are the old font's (the default window's
    // sizes the batch grid): measured before the font changes.
    window_font(w);
    window_extra& x = extra(n);
    if (!w.has_font || w.font.font < 0) {
        w.font.font = xp_font_create();
        w.has_font = w.font.font >= 0;
        if (!w.has_font) return;
    }
    xp_font_set_family(w.font.font, x.font_name);
    xp_font_set_size(w.font.font, x.font_size);
    xp_font_set_style(w.font.font, font_style_toolkit(x.font_style));
    xp_font_map(w.font.font, w.tk_window);
    xp_dwin_set_font(w.tk_window, w.font.font);
    if (w.pixmap >= 0) xp_dwin_set_font(w.pixmap, w.font.font);
    xp_font_metrics m = xp_dwin_get_font_metrics(w.tk_window);
    w.font.leading = m.leading;
    w.font.ascent = m.ascent;
    w.font.descent = m.descent;
    w.font.char_width = xp_dwin_get_text_width(w.tk_window, "W");
    w.font.line_height = m.leading + m.ascent + m.descent;
    w.font.size = x.font_size;
    w.font.style = x.font_style;
    std::strncpy(w.font.family, x.font_name.c_str(), 12);
    w.font.family[12] = 0;
}

// The library re-lays out a window's channels in B-code (bif 445's
// routine), as after a size event; it ends with window method 99. Only a
// window with associated channels has anything to re-lay out.
void relayout(int32_t n) {
    window_record& w = windows.win[n];
    if (!vm.started || !shown(w) || w.channels.empty()) return;
    // The pump state pushed here and the current window saved below are put back by window method
    // 99, which the B-code routine calls at its end. Without that call the pump would stay
    // disabled and the current window would stay changed.
    pump_enabled_push();
    vm.pump_enabled = false;
    windows.saved = windows.current;
    windows.current = n;
    call_bcode_bif(445);
}

void bar_update(const window_record& w, scroll_record& s, int which) {
    if (!shown(w)) return;
    if (!(w.attr_flags & (which == 0 ? af_vscroll : af_hscroll))) return;
    xp_id win = w.tk_window;
    xp_win_set_scroll_steps(win, which, s.single, s.page);
    if (s.end > s.start && s.end - s.start >= s.proportion) {
        s.position = std::clamp(s.position, s.start, s.end - s.proportion);
        xp_win_set_scroll_range(win, which, s.start, s.end);
        if (s.proportion == 0 && s.end - s.start > 1) s.proportion = 1;
        if (s.proportion > 0) xp_win_set_scroll_proportion(win, which, s.proportion);
        xp_win_set_scroll_pos(win, which, s.position);
    } else {
        xp_win_set_scroll_range(win, which, s.start, s.end);
        xp_win_set_scroll_pos(win, which, s.start);
    }
}

// Sets scroll record field f (21..25, 56, 59) to v.
void scroll_set(window_record& w, scroll_record& s, int which, int32_t f, int32_t v) {
    scroll_record_set(s, f, v);
    bar_update(w, s, which);
}

int32_t scroll_get(const window_record& w, const scroll_record& s, int which, int32_t f) {
    switch (f) {
    case 21: return s.single;
    case 22: return s.page;
    case 23:
        // The user may have moved the thumb since the record was written, so a live bar is asked
        // for its position. Without one, the record's value is used.
        if (shown(w) && (w.attr_flags & (which == 0 ? af_vscroll : af_hscroll)))
            return xp_win_get_scroll_pos(w.tk_window, which);
        return s.position;
    case 24: return s.start;
    case 25: return s.end;
    case 56: return s.proportion;
    // Field 59 is the one that ends up here.
    default: return s.text_edit;
    }
}

}  // namespace

void scroll_record_set(scroll_record& s, int32_t f, int32_t v) {
    switch (f) {
    case 21: s.single = v; break;
    case 22: s.page = v; break;
    case 59: s.text_edit = v; break;
    case 23: s.position = std::max(v, 0); break;
    case 24:
        s.start = std::max(v, 0);
        if (s.end < s.start) s.end = s.start;
        break;
    case 25:
        s.end = std::max(v, 0);
        if (s.start > s.end) s.start = s.end;
        break;
    case 56: s.proportion = v < 2 ? 1 : v; break;
    }
}

int32_t font_style_of(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    int32_t style = 0;
    bool any = false;
    static const struct { const char* word; int32_t bit; } words[] = {
        {"italic", 2}, {"bold", 1}, {"underline", 4}, {"strikeout", 128}, {"plain", 0},
    };
    // Words are found anywhere in the text and add up, so "Bold Italic" gives 1 + 2 = 3. "plain"
    // adds no bit and does not cancel the others: "plain bold" is 1. It is in the table so that it
    // counts as a known word.
    for (const auto& w : words)
        if (s.find(w.word) != std::string::npos) {
            style |= w.bit;
            any = true;
        }
    // Text with none of the known words is refused, rather than being taken as plain.
    if (!any) raise_error(err_obj_font_style);
    return style;
}

int font_style_toolkit(int32_t s) {
    return (s & 1 ? xp_fs_bold : 0) | (s & 2 ? xp_fs_italic : 0) | (s & 4 ? xp_fs_underline : 0) |
           (s & 128 ? xp_fs_strikeout : 0);
}

std::string font_style_words(int32_t style) {
    std::string s;
    static const struct { const char* word; int32_t bit; } words[] = {
        {"italic", 2}, {"bold", 1}, {"underline", 4}, {"strikeout", 128},
    };
    // The words come out in table order, whatever order was used to set them: style 3 gives
    // "italic bold". font_style_of turns that text back into the same bits. Bits outside the table
    // are not named.
    for (const auto& w : words)
        if (style & w.bit) s += (s.empty() ? "" : " ") + std::string(w.word);
    return s.empty() ? "plain" : s;
}

namespace {

// Cursor kinds: 0 arrow, 1 wait, 2 cross, 3 I-beam (the toolkit's shapes),
// 4 "user" (no cursor set by name).
const char* const cursor_names[] = {"ARROW", "WAIT", "CROSS", "IBEAM", "USER"};

void refresh_rect(int32_t n) {
    window_record& w = windows.win[n];
    if (!shown(w) || w.printer_window || xp_win_is_iconic(w.tk_window)) return;
    xp_rect outer = xp_vobj_get_outer_rect(w.tk_window);
    xp_rect client = xp_vobj_get_client_rect(w.tk_window);
    int fw = int(xp_get_attr(xp_attr_frame_width)), fh = int(xp_get_attr(xp_attr_frame_height));
    w.rect.left = outer.left + fw;
    w.rect.right = w.rect.left + client.width();
    w.rect.bottom = outer.bottom - fh;
    w.rect.top = w.rect.bottom - client.height();
}

void window_set(int32_t n, vmaddr attrs, attr_input& in) {
    window_record& w = windows.win[n];
    window_extra& x = extra(n);
    int32_t count = attr_count(attrs);
    bool tools = false, font = false, relay = false;
    for (int32_t i = 0; i < count; i++) {
        int32_t a = attr_lookup(attrs_window, attr_name(attrs, i));
        switch (a) {
        case 1: break;
        case 2:
            w.name = in.str();
            w.has_name = true;
            break;
        case 3: {
            in.need(4, 0);
            int32_t l = in.num(), r = in.num(), b = in.num(), t = in.num();
            if (l == r || t == b) raise_error(err_obj_rect_empty);
            if (l > r) std::swap(l, r);
            if (t > b) std::swap(t, b);
            w.rect = xp_rect{l, t, r + 1, b + 1};
            if (shown(w)) xp_vobj_move(w.tk_window, w.rect);
            break;
        }
        case 4: { int32_t v = in.num(); if (!shown(w)) set_flag(w, af_close, v); break; }
        case 6: { int32_t v = in.num(); if (!shown(w)) set_flag(w, af_resize, v); break; }
        case 28: { int32_t v = in.num(); if (!shown(w)) set_flag(w, af_visible, v); break; }
        case 29: { int32_t v = in.num(); if (!shown(w)) set_flag(w, af_vscroll, v); break; }
        case 30: { int32_t v = in.num(); if (!shown(w)) set_flag(w, af_hscroll, v); break; }
        case 31: { int32_t v = in.num(); if (!shown(w)) set_flag(w, af_iconizable, v); break; }
        case 32: set_flag(w, af_solid_mix, in.num()); break;
        case 50: set_flag(w, af_no_hide, in.num()); break;
        case 51: set_flag(w, af_mouse_move, in.num()); break;
        case 67: set_flag(w, af_opaque, in.num()); tools = true; break;
        case 5:
            w.title = in.str();
            if (shown(w)) xp_vobj_set_title(w.tk_window, w.title.empty() ? " " : w.title);
            break;
        case 7: case 8: case 9: case 10: case 11:
            // A bar the window does not have takes no value, but the value
            // still counts in the check.
            in.need(1, 0);
            if (w.attr_flags & af_vscroll) scroll_set(w, w.vscroll, 0, a + 14, in.num());
            break;
        case 40: case 41: case 42: case 43: case 44:
            in.need(1, 0);
            if (w.attr_flags & af_hscroll) scroll_set(w, w.hscroll, 1, a - 19, in.num());
            break;
        case 38:
            in.need(1, 0);
            if (w.attr_flags & af_vscroll) scroll_set(w, w.vscroll, 0, 56, in.num());
            break;
        case 39:
            in.need(1, 0);
            if (w.attr_flags & af_hscroll) scroll_set(w, w.hscroll, 1, 56, in.num());
            break;
        case 59: {
            int32_t v = in.num();
            if (w.attr_flags & af_vscroll) scroll_set(w, w.vscroll, 0, 59, v);
            if (w.attr_flags & af_hscroll) scroll_set(w, w.hscroll, 1, 59, v);
            break;
        }
        case 13: w.pen.width = int16_t(std::clamp(in.num(), -32768, 32767)); tools = true; break;
        case 14: w.pen.colour = in.num(); tools = true; break;
        case 15: w.pen.style = in.num(); tools = true; break;
        case 16: {
            int32_t v = in.num();
            if (v != 1 && v != 2 && v != 9) raise_error(err_obj_pen_pattern);
            w.pen.pattern = v;
            tools = true;
            break;
        }
        case 17: w.brush.colour = in.num(); tools = true; break;
        case 18: {
            int32_t v = in.num();
            if (v < 1 || v > 8) raise_error(err_obj_brush_pattern);
            w.brush.pattern = v;
            tools = true;
            break;
        }
        case 19:
            w.back_colour = in.num();
            w.back_rgb = colour_value(w.back_colour);
            tools = true;
            relay = true;
            break;
        case 20: w.draw_mode = in.num(); tools = true; break;
        case 25: {
            int32_t v = in.num();
            x.immune = v < 0 ? -1 : v ? 1 : 0;
            w.keep_pixmap = x.immune != 0;
            // A printer window's page keeps everything drawn on it already.
            if (x.immune > 0 && shown(w) && w.pixmap < 0 && !w.printer_window) {
                int sw = 0, sh = 0;
                xp_screen_size(sw, sh);
                w.pixmap = xp_pmap_create(sw, sh);
                if (w.pixmap >= 0) {
                    xp_dwin_clear(w.pixmap, system_window_colour);
                    tools = font = true;
                }
            }
            break;
        }
        case 26: {
            int32_t v = in.num();
            if (v != 1 && v != 2 && v != 3 && v != 7) raise_error(err_obj_window_type);
            if (!shown(w)) w.window_type = v;
            break;
        }
        case 27:
            in.need(4, 0);
            for (double& u : w.user_window) u = in.real();
            break;
        case 33:
            in.need(4, 0);
            for (double& u : x.screen) u = in.real();
            break;
        case 34: {
            std::string c = in.str();
            int shape = -1;
            if (c == "arrow" || c == "ARROW") shape = 0;
            else if (c == "ibeam" || c == "IBEAM") shape = 3;
            else if (c == "cross" || c == "CROSS" || c == "plus" || c == "PLUS") shape = 2;
            else if (c == "wait" || c == "WAIT") shape = 1;
            if (shape >= 0 && shown(w)) {
                x.cursor = shape;
                w.cursor = int16_t(shape == 1 ? cursor_wait : cursor_arrow);
                xp_win_set_cursor(w.tk_window, shape);
            }
            break;
        }
        case 35: {
            in.need(2, 0);
            int32_t id = in.num(), pos = in.num();
            auto& f = w.focus_order;
            auto it = std::find(f.begin(), f.end(), id);
            if (it != f.end()) {
                f.erase(it);
                size_t p = size_t(std::clamp<int64_t>(pos, 0, int64_t(f.size())));
                f.insert(f.begin() + std::ptrdiff_t(p), id);
            }
            break;
        }
        case 46: {
            std::string s = in.str();
            if (s.size() > 127) s.resize(127);
            x.font_name = s;
            font = relay = true;
            break;
        }
        case 47: {
            int32_t v = in.num();
            if (v <= 0) raise_error(err_obj_font_size);
            x.font_size = v;
            font = relay = true;
            break;
        }
        case 48:
            x.font_style = font_style_of(in.str());
            font = relay = true;
            break;
        case 49: w.fore_colour = in.num(); tools = relay = true; break;
        case 66: w.parent = in.num(); break;
        default: raise_error(err_obj_attr_not_used);
        }
        // Tools and fonts follow at once, so an error later in the list
        // leaves everything before it in effect on the screen too.
        if (font) apply_font(n);
        if (tools || font) apply_tools(n);
        tools = font = false;
    }
    if (relay) relayout(n);
}

void window_get(int32_t n, vmaddr attrs, attr_output& out) {
    window_record& w = windows.win[n];
    window_extra& x = extra(n);
    int32_t count = attr_count(attrs);
    for (int32_t i = 0; i < count; i++) {
        int32_t a = attr_lookup(attrs_window, attr_name(attrs, i));
        switch (a) {
        case 1: out.num(w.tk_window > 0 ? w.tk_window : 0); break;
        case 2: out.str(w.has_name ? w.name : std::string()); break;
        case 3:
            refresh_rect(n);
            out.num(w.rect.left); out.num(w.rect.right); out.num(w.rect.bottom); out.num(w.rect.top);
            break;
        case 4: out.num(w.attr_flags & af_close ? 1 : 0); break;
        case 5: out.str(w.title); break;
        case 6: out.num(w.attr_flags & af_resize ? 1 : 0); break;
        case 7: case 8: case 9: case 10: case 11:
            if (w.attr_flags & af_vscroll) out.num(scroll_get(w, w.vscroll, 0, a + 14));
            break;
        case 40: case 41: case 42: case 43: case 44:
            if (w.attr_flags & af_hscroll) out.num(scroll_get(w, w.hscroll, 1, a - 19));
            break;
        case 38: if (w.attr_flags & af_vscroll) out.num(w.vscroll.proportion); break;
        case 39: if (w.attr_flags & af_hscroll) out.num(w.hscroll.proportion); break;
        case 13: out.num(w.pen.width); break;
        case 14: out.num(w.pen.colour); break;
        case 15: out.num(w.pen.style); break;
        case 16: out.num(w.pen.pattern); break;
        case 17: out.num(w.brush.colour); break;
        case 18: out.num(w.brush.pattern); break;
        case 19: out.num(w.back_colour); break;
        case 20: out.num(w.draw_mode); break;
        case 25: out.num(x.immune); break;
        case 26: out.num(w.window_type); break;
        case 27: for (double u : w.user_window) out.real(u); break;
        case 28:
            out.num(w.show_state == show_shown ? 1 : 0);
            out.num(w.attr_flags & af_vscroll ? 1 : 0);
            break;
        case 29: out.num(w.attr_flags & af_vscroll ? 1 : 0); break;
        case 30: out.num(w.attr_flags & af_hscroll ? 1 : 0); break;
        case 31: out.num(w.attr_flags & af_iconizable ? 1 : 0); break;
        case 32: out.num(w.attr_flags & af_solid_mix ? 1 : 0); break;
        case 33: for (double u : x.screen) out.real(u); break;
        case 34: if (x.cursor >= 0) out.str(cursor_names[std::min(x.cursor, 4)]); break;
        case 35:
            out.num(int32_t(w.focus_order.size()));
            for (int32_t id : w.focus_order) out.num(id);
            break;
        case 46: out.str(x.font_name); break;
        case 47: out.num(x.font_size); break;
        case 48: out.str(font_style_words(x.font_style)); out.num(x.font_style); break;
        case 49: out.num(w.fore_colour); break;
        case 50: out.num(w.attr_flags & af_no_hide ? 1 : 0); break;
        case 51: out.num(w.attr_flags & af_mouse_move ? 1 : 0); break;
        case 54:
            window_font(w);
            out.num(w.font.ascent); out.num(w.font.descent); out.num(w.font.leading);
            out.num(w.font.char_width); out.num(w.font.ascent + w.font.descent + w.font.leading);
            out.num(1);
            break;
        case 59:
            out.num(w.attr_flags & af_vscroll ? w.vscroll.text_edit
                    : w.attr_flags & af_hscroll ? w.hscroll.text_edit : -1);
            break;
        case 66: out.num(w.parent); break;
        case 67: out.num(w.attr_flags & af_opaque ? 1 : 0); break;
        default: raise_error(err_obj_attr_not_used);
        }
    }
}

void window_show(int32_t n) {
    window_record& w = windows.win[n];
    if (w.show_state == show_shown && shown(w)) return;
    if (shown(w)) {
        xp_vobj_set_visible(w.tk_window, true);
        w.show_state = show_shown;
        if (n == 0) windows.default_not_shown = false;
        pump_messages();
        return;
    }
    xp_win_desc d;
    d.kind = w.window_type;
    d.rect = w.rect;
    d.title = w.title.empty() ? " " : w.title;
    d.menu_bar = w.window_type != 7;
    d.resizable = (w.attr_flags & af_resize) != 0;
    d.close_box = (w.attr_flags & af_close) != 0;
    d.iconizable = (w.attr_flags & af_iconizable) != 0;
    d.vscroll = (w.attr_flags & af_vscroll) != 0;
    d.hscroll = (w.attr_flags & af_hscroll) != 0;
    d.hidden = true;
    if (w.window_type == 2 || w.window_type == 7) {
        const window_record* p = window_in_use(w.parent);
        if (p && p->tk_window > 0) d.parent = p->tk_window;
        else if (w.window_type == 7 && windows.win[0].tk_window > 0) d.parent = windows.win[0].tk_window;
    }
    if (w.window_type == 7 && d.parent != xp_no_id) {
        // A borderless child is placed in its parent's client pixels.
        xp_rect pr = xp_vobj_get_client_rect(d.parent);
        (void)pr;
    }
    d.callback = window_event;
    d.data = n;
    xp_id id = xp_win_create_def(d);
    if (id == xp_no_id) {
        w.tk_window = window_unshown;
        w.show_state = show_never;
        raise_error(err_obj_show_window);
    }
    w.tk_window = id;
    menus_window_shown(n);
    bool visible = (w.attr_flags & af_visible) != 0;
    w.show_state = visible ? show_shown : show_hidden;
    bar_update(w, w.vscroll, 0);
    bar_update(w, w.hscroll, 1);
    apply_font(n);
    apply_tools(n);
    if (windows.current != n) {
        windows.current = n;
    }
    xp_dwin_clear(id, w.back_rgb);
    if (w.pixmap >= 0) xp_dwin_clear(w.pixmap, w.back_rgb);
    if (visible) {
        xp_vobj_set_visible(id, true);
        pump_messages();
    }
}

void window_hide(int32_t n) {
    window_record& w = windows.win[n];
    if (!shown(w)) return;
    // Ends any pointer trap before the window disappears, so the mouse is not held by a window the
    // user cannot see.
    xp_win_trap_pointer(xp_no_id);
    w.show_state = show_hidden;
    xp_vobj_set_visible(w.tk_window, false);
    if (n == 0) windows.default_not_shown = true;
}

void window_select(int32_t n, attr_input& in) {
    window_record& w = windows.win[n];
    int32_t bits = in.num();
    if (!shown(w) || w.show_state == show_never) raise_error(err_obj_select_unshown);
    if ((bits & 2) && !w.printer_window) {
        if (w.show_state == show_hidden && n != 0) raise_error(err_obj_select_unshown);
        xp_vobj_raise(w.tk_window);
        xp_scr_set_focus_vobj(w.tk_window);
    }
    if (bits & 1) windows.current = n;
}

// User coordinates to client pixels (the user rectangle is left, right,
// bottom, top).
int32_t user_x(const window_record& w, double v) {
    double l = w.user_window[0], r = w.user_window[1];
    // A linear map from the user range to the client width: with left 0, right 100 and width 400,
    // 25 gives pixel 100. A range of zero width gives 0 instead of a division by zero.
    return r != l ? int32_t(std::lround((v - l) * w.client_width / (r - l))) : 0;
}
int32_t user_y(const window_record& w, double v) {
    double b = w.user_window[2], t = w.user_window[3];
    // Measured from the top, because pixel rows grow downwards: with bottom 0, top 10 and height
    // 200, 7.5 gives row 50.
    return t != b ? int32_t(std::lround((t - v) * w.client_height / (t - b))) : 0;
}

// values(1) units, values(2..5) left, right, bottom, top.
xp_rect read_rect(const window_record& w, attr_input& in, int32_t extra_values) {
    // The caller's further values are checked together with these five, so that window_scroll
    // fails before it has read anything.
    in.need(5 + extra_values, 0);
    int32_t units = in.num();
    double v[4];
    for (double& d : v) d = in.real();
    xp_rect r;
    if (units) {
        // The input order is left, right, bottom, top and the rectangle's is left, top, right,
        // bottom; hence v[3] comes second.
        r = xp_rect{user_x(w, v[0]), user_y(w, v[3]), user_x(w, v[1]), user_y(w, v[2])};
    } else {
        // Converting a double that does not fit in 32 bits is undefined, so it is first limited to
        // a billion either way, which does fit.
        auto c = [](double d) { return int32_t(std::clamp(std::round(d), -1e9, 1e9)); };
        r = xp_rect{c(v[0]), c(v[3]), c(v[1]), c(v[2])};
    }
    // Putting the edges in order lets callers give the corners either way round, and also covers
    // user ranges that run backwards.
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    return r;
}

void window_redraw(int32_t n, attr_input& in) {
    window_record& w = windows.win[n];
    // Read before the test below, so that too few values raise an error even when there is nothing
    // to draw on.
    xp_rect r = read_rect(w, in, 0);
    if (!shown(w)) return;
    xp_rect old = xp_dwin_get_clip(w.tk_window);
    xp_dwin_set_clip(w.tk_window, &r);
    window_refresh(n);
    // An empty old clip stands for no clip at all, so it is restored as null rather than as a
    // rectangle that would hide all drawing.
    xp_dwin_set_clip(w.tk_window, old.empty() ? nullptr : &old);
}

void window_scroll(int32_t n, attr_input& in) {
    window_record& w = windows.win[n];
    xp_rect r = read_rect(w, in, 2);
    int32_t dx = in.num(), dy = in.num();
    if (!shown(w) || printing.printing_window == n) return;
    xp_dwin_scroll_rect(w.tk_window, r, dx, -dy);
    if (w.pixmap >= 0) xp_dwin_scroll_rect(w.pixmap, r, dx, -dy);
    window_refresh(n);
}

void window_palette(int32_t n) {
    window_record& w = windows.win[n];
    if (!shown(w)) return;
    xp_id p = xp_palet_create(xp_pal_empty);
    // If no palette can be made, the window keeps the one it has.
    if (p < 0) return;
    xp_palet_set_colors(p, windows.colours.data(), int(windows.colours.size()));
    // The palette in `windows` is shared between windows, so it must not be destroyed along with
    // one window's use of it.
    if (w.palette >= 0 && w.palette != windows.palette) xp_palet_destroy(w.palette);
    w.palette = p;
    xp_vobj_set_palet(w.tk_window, p);
    xp_dwin_invalidate_rect(w.tk_window, nullptr);
}

void sys_info(int32_t n, vmaddr attrs, const object_call& c) {
    // One position counter per array, shared by inputs and outputs.
    attr_input in{c.strs, c.nums};
    attr_output out{c.strs, c.nums};
    out.grow_only = true;
    auto sync_out = [&] { out.so = in.si; out.no = in.ni; };
    auto sync_in = [&] { in.si = out.so; in.ni = out.no; };
    int32_t count = attr_count(attrs);
    long caption = xp_get_attr(xp_attr_title_height);
    long frame_w = xp_get_attr(xp_attr_frame_width), frame_h = xp_get_attr(xp_attr_frame_height);
    long bar = xp_get_attr(xp_attr_scroll_width);
    for (int32_t i = 0; i < count; i++) {
        int32_t a = attr_lookup(attrs_sys_info, attr_name(attrs, i));
        sync_out();
        switch (a) {
        case 1: {
            int sw = 0, sh = 0;
            xp_screen_size(sw, sh);
            out.num(0); out.num(sw - 1); out.num(sh - 1); out.num(0);
            break;
        }
        case 2: out.str("WIN32"); break;
        case 3: {
            const window_record* w = window_at(n);
            int32_t h = w && w->tk_window > 0 ? w->tk_window : 0;
            out.num(h); out.num(h);
            break;
        }
        case 4: case 5: case 6: case 7: case 8: out.num(-1); break;
        case 9: in.num(); sync_out(); break;
        case 10: case 13: case 15: case 27: out.num(int32_t(caption)); break;
        case 11: out.num(int32_t(caption + 3)); break;
        case 12: out.num(int32_t(caption + 5)); break;
        case 14: case 16: out.num(int32_t(bar)); break;
        case 17: {
            int32_t mode = in.num();
            std::string s = in.str();
            sync_out();
            if (mode) {
                size_t eq = s.find('=');
                bool ok = eq != std::string::npos && eq > 0 && s.find('\0') == std::string::npos &&
                          setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1) == 0;
                out.num(ok ? 0 : -1);
            } else {
                const char* v = s.find('\0') == std::string::npos ? std::getenv(s.c_str()) : nullptr;
                out.str(v ? v : "");
            }
            break;
        }
        case 18:
            out.num(int32_t(system_window_colour >> 16 & 0xFF));
            out.num(int32_t(system_window_colour >> 8 & 0xFF));
            out.num(int32_t(system_window_colour & 0xFF));
            break;
        case 19:
            out.str("@(#)Yarrow BASIC 5.0 Release Dated 01-01-96");
            out.str("Native Linux run-time, Qt 6");
            out.str("XVT version 4.5");
            out.str("YB version 5.4");
            break;
        case 20: {
            int32_t first = in.num();
            if (first) {
                int32_t on = in.num();
                window_objects.key_codes = on != 0;
                xp_set_key_translation(on != 0);
                sync_out();
            } else {
                sync_out();
                out.num(window_objects.key_codes ? 1 : 0);
            }
            break;
        }
        case 21: out.num(int32_t(xp_get_attr(xp_attr_menu_height))); break;
        case 22: out.str(xp_task_get_title()); break;
        case 23: {
            // The printers print in the screen's fontconfig families.
            std::vector<std::string> families = xp_font_families(128);
            out.num(int32_t(families.size()));
            for (const std::string& f : families) out.str(f);
            break;
        }
        case 24: out.str("US English"); break;
        case 28: out.num(int32_t(frame_w)); break;
        case 29: out.num(int32_t(frame_h)); break;
        case 30: case 32: out.num(int32_t(frame_w)); break;
        case 31: case 33: out.num(int32_t(frame_h)); break;
        case 34: case 36: case 41: out.num(0); break;
        case 35: out.num(event_mode() ? 1 : 0); break;
        case 37: {
            int32_t first = in.num();
            if (first) {
                int32_t ch = in.num();
                window_objects.delimiter = uint8_t(ch);
                sync_out();
            } else {
                sync_out();
                out.num(window_objects.delimiter);
            }
            break;
        }
        case 38: out.str(""); out.str(""); break;
        case 39: out.num(int32_t(xp_get_attr(xp_attr_display_bits))); break;
        case 40: {
            // No entry points are shared with native extensions here: the
            // run-time's heap is not reachable by host addresses.
            char zero[24] = {};
            out.str_bytes(zero, 24);
            break;
        }
        default: raise_error(err_obj_sys_info);  // 25, 26 and anything unknown
        }
        sync_in();
    }
}

window_record& window_checked(int32_t id) {
    // Ids above the highest slot in use are bad ids; a free slot below it is reported as a freed
    // window instead.
    if (id < 0 || id > windows.highest) raise_error(err_obj_bad_id);
    window_record& w = windows.win[id];
    if (w.tk_window == window_free) raise_error(err_obj_freed);
    return w;
}

void release_parts(int32_t n, window_record& w) {
    // The hook runs first, while the record still holds its font, pixmap and palette. The handles
    // are not cleared here; the caller does that, so that they are not released twice.
    if (window_hook.window_destroyed) window_hook.window_destroyed(n);
    if (w.has_font && w.font.font >= 0) xp_font_destroy(w.font.font);
    if (w.pixmap >= 0) xp_pmap_destroy(w.pixmap);
    if (w.palette >= 0 && w.palette != windows.palette) xp_palet_destroy(w.palette);
    if (w.redraw_list) block_free(w.redraw_list);
}

}  // namespace

void window_objects_reset() { window_objects = window_object_state{}; }

namespace {

// The lowest free window record from 1 up.
int32_t free_window_record() {
    int32_t n = 1;
    while (n <= windows.highest && windows.win[n].tk_window != window_free) n++;
    if (n >= window_table_size) raise_error(err_obj_bad_id);
    return n;
}

// A window record with the defaults of CREATE.
window_record& new_window_record(int32_t n) {
    int sw = 0, sh = 0;
    xp_screen_size(sw, sh);
    window_record& w = windows.win[n];
    w = window_record{};
    w.tk_window = window_unshown;
    w.kind = 2;
    w.title = "No Title Supplied";
    w.rect = xp_rect{40, 80, sw - 40, sh - 40};
    w.window_type = 1;
    w.pen = pen_record{1, -1, 0, 2};
    w.brush = brush_record{-1, 1};
    w.fore_colour = -1;
    w.back_colour = -2;
    w.back_rgb = colour_value(-2);
    w.keep_pixmap = true;
    w.cursor = cursor_arrow;
    w.parent = -1;
    print_fetch_default(w);
    extra(n) = window_extra{};
    if (n > windows.highest) windows.highest = n;
    return w;
}

}  // namespace

int32_t window_create(const object_call& c) {
    int32_t n = free_window_record();
    new_window_record(n);
    set_integer(c.id_cell, n);
    if (attr_count(c.attrs) > 0) {
        attr_input in{c.strs, c.nums, 0, 1};
        window_set(n, c.attrs, in);
    }
    return n;
}

void printer_window_create(const object_call& c) {
    attr_input in{c.strs, c.nums};
    std::string doc = value_count(c.strs, array_strings) > 0 ? in.str() : std::string();
    attr_output out{c.strs, c.nums};
    out.grow_only = true;   // values(1) := the answer, the rest kept
    int32_t n = free_window_record();
    set_integer(c.id_cell, n);
    // The printer of the window that is current now.
    const xp_print_settings settings = current_window().print;
    print_outcome why;
    int32_t job = print_job_begin(settings, doc, why);
    if (why == print_outcome::no_printer) {
        out.num(0);
        return;
    }
    if (job < 0) raise_error(err_obj_show_window);
    window_record& w = new_window_record(n);
    w.print = settings;
    w.printer_window = true;
    w.window_type = 4;
    w.title = doc;
    w.keep_pixmap = false;
    w.tk_window = job;
    const xp_rect page = xp_print_page_rect(job);
    w.client_width = page.width();
    w.client_height = page.height();
    w.rect = page;
    w.show_state = show_shown;
    apply_font(n);
    apply_tools(n);
    // Drawing goes to the page until END PRINT puts the saved window back.
    windows.saved = windows.current;
    pump_enabled_push();
    windows.current = n;
    // Answered once the record holds the job, so nothing can lose it.
    out.num(1);
}

namespace {

// Ends a printer window: its objects go, its job ends, its record is
// freed, and output goes back to the window that was current before it.
// Returns whether the job's document was complete.
bool printer_window_end(int32_t n) {
    window_record& w = windows.win[n];
    objects_free_window_objects(n);
    int32_t job = w.tk_window;
    release_parts(n, w);
    w = window_record{};
    extra(n) = window_extra{};
    if (windows.current == n) windows.current = window_in_use(windows.saved) ? windows.saved : 0;
    if (windows.saved == n) windows.saved = 0;
    while (windows.highest > 0 && windows.win[windows.highest].tk_window == window_free) windows.highest--;
    return print_job_end(job);
}

}  // namespace

void window_object_free(int32_t n) {
    window_record* wp = window_in_use(n);
    if (!wp) return;
    if (wp->printer_window) {
        // A document that could not be finished is reported once the
        // record is free (not at the end of the run: nobody is left to hear).
        if (!printer_window_end(n) && !windows.closing) raise_error(err_printer_trouble);
        return;
    }
    objects_free_window_objects(n);
    wp->focus_order.clear();
    if (n == 0) {
        window_hide(0);
        return;
    }
    window_record& w = *wp;
    xp_id tk = w.tk_window;
    release_parts(n, w);
    bool relayout_channels = vm.started && !w.channels.empty() && !windows.closing;
    w.has_font = false;
    w.pixmap = -1;
    w.palette = -1;
    w.redraw_list = 0;
    w.redraw_length = 0;
    // The destroy event comes now, or when the window's own callback
    // returns; either way the record is emptied here, and the callback
    // ignores a destroy of a handle the record no longer holds.
    w.tk_window = window_unshown;
    if (tk > 0 && xp_win_valid(tk)) xp_vobj_destroy(tk);
    if (relayout_channels) {
        w.channels.clear();
        windows.current = n;
        call_bcode_bif(499);
        return;
    }
    w = window_record{};
    extra(n) = window_extra{};
    if (windows.current == n) windows.current = 0;
    while (windows.highest > 0 && windows.win[windows.highest].tk_window == window_free) windows.highest--;
}

void window_method(const object_call& c, int32_t id) {
    int32_t m = c.method;
    if (m == 11 && id == -1) id = windows.current;   // PAGE SETUP of the current window
    window_record& w = window_checked(id);
    attr_input in{c.strs, c.nums};
    switch (m) {
    case 1: case 16: return;
    case 2: window_set(id, c.attrs, in); return;
    case 3: { attr_output out{c.strs, c.nums}; window_get(id, c.attrs, out); return; }
    case 4: window_show(id); return;
    case 5: window_hide(id); return;
    case 6: window_object_free(id); return;
    case 7: window_select(id, in); return;
    case 8: window_redraw(id, in); return;
    case 9: sys_info(id, c.attrs, c); return;
    case 10:
        if (print_window(id) == print_outcome::failed) raise_error(err_printer_trouble);
        return;
    case 11: print_page_setup(id); return;
    case 12: window_palette(id); return;
    case 13: window_scroll(id, in); return;
    case 14: window_answer_quit(true); return;
    case 15: window_answer_quit(false); return;
    case 17: case 18: {
        if (!w.printer_window) raise_error(err_obj_window_type);
        attr_output out{c.strs, c.nums};
        out.grow_only = true;
        if (m == 17) {
            bool ok = !w.page_failed && print_job_next_page(w.tk_window);
            if (!ok) w.page_failed = true;
            w.band_given = false;
            out.num(ok ? 1 : 0);
        } else {
            out.num(w.band_given ? 0 : 1);
            w.band_given = true;
        }
        return;
    }
    case 99: {
        // The end of a printer window's run (or of a handler the run-time
        // started): a current printer window's job ends and its record is
        // freed; then the saved window is current again.
        bool ok = true;
        if (vm.main_mode && windows.win[windows.current].printer_window) ok = printer_window_end(windows.current);
        windows.current = window_in_use(windows.saved) ? windows.saved : 0;
        pump_enabled_pop();
        if (!ok) raise_error(err_printer_trouble);
        return;
    }
    default: raise_error(err_obj_window_method);
    }
}
