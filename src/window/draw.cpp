// Drawing primitives and colour on the current window and its backing
// pixmap.
#include "window/draw.h"

#include <algorithm>
#include <cstring>

#include "base/process.h"
#include "vm/errors.h"
#include "vm/interp.h"
#include "vm/values/string.h"
#include "window/msgbox.h"
#include "window/toolkit/xp.h"
#include "window/drawables.h"
#include "window/window.h"

// Turns the drawing requests of the object code into toolkit calls on the current window. A
// request usually passes its coordinates through c16 or inclusive, draws once on each entry of
// drawables_of and then calls window_refresh. Flood filling and pixel reading depend on what is
// already drawn, so they work on the single drawable that source_of picks. Colours arrive as
// numbers and become RGB through colour_value; the table behind them, windows.colours, is shared
// by all windows, which is why draw_colour_mix may have to update the tools of other windows too.
draw_state draw;

namespace {

// The one drawable that holds the picture: the pixmap when there is one.
xp_id source_of(const window_record& w) {
    if (w.pixmap >= 0 && xp_pmap_valid(w.pixmap)) return w.pixmap;
    if (window_surface_live(w.tk_window)) return w.tk_window;
    return xp_no_id;
}

// Saturates where a cast would wrap: 40000 gives 32767, while int16_t would make it -25536 and put
// the point on the opposite side.
inline int c16(int32_t v) { return std::clamp<int32_t>(v, -32768, 32767); }

// A rectangle from corners that are both included.
xp_rect inclusive(int32_t l, int32_t t, int32_t r, int32_t b) {
    // The result's right and bottom edges are exclusive, so each gets one added after sorting.
    // Corners (10, 5) and (3, 5) give {3, 5, 11, 6}, 8 pixels wide and 1 high. The sum is done in
    // int, so an edge saturated at 32767 becomes 32768 without wrapping.
    int x0 = c16(l), y0 = c16(t), x1 = c16(r), y1 = c16(b);
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    return {x0, y0, x1 + 1, y1 + 1};
}


// Copies the text into a new VM string, without the C terminator, and raises the error with it.
// The address is taken after the allocation, since the string exists only from then on.
[[noreturn]] void raise_with_text(int32_t code, const char* text) {
    uint32_t n = uint32_t(std::strlen(text));
    vmaddr b = new_string(n);
    std::memcpy(vm_ptr(str_text(b)), text, n);
    raise_error_text(code, b);
}

// Starts from the drawable's present tools, so brush and text settings survive. The colour comes
// as RGB because w.pen.colour holds a colour number.
void apply_pen(xp_id d, const window_record& w, uint32_t rgb) {
    xp_ctools t = xp_dwin_get_draw_ctools(d);
    t.pen_width = w.pen.width;
    t.pen_color = rgb;
    t.pen_style = w.pen.style;
    t.pen_pat = w.pen.pattern == 1 ? xp_pat_hollow : xp_pat_solid;
    xp_dwin_set_draw_ctools(d, t);
}

void apply_brush(xp_id d, uint32_t rgb) {
    xp_ctools t = xp_dwin_get_draw_ctools(d);
    t.brush_color = rgb;
    xp_dwin_set_draw_ctools(d, t);
}

}  // namespace

void draw_reset() { draw = draw_state{}; }

void draw_set_palette_type(int32_t type) {
    draw.palette_type = type;
    // The type is remembered even while there is no table to load.
    if (windows.colours.empty()) return;
    if (type >= 2 && type <= 5) {
        static const int kinds[4] = {xp_pal_system, xp_pal_16, xp_pal_256a, xp_pal_default};
        xp_id p = xp_palet_create(kinds[type - 2]);
        if (p == xp_no_id) {
            msgbox_info("Oops!");
            return;
        }
        std::vector<xp_color> c = xp_palet_get_colors(p);
        xp_palet_destroy(p);
        // Stops at the highest colour number or the end of the table, whichever comes first.
        // Entries the palette doesn't reach become black: with a 16-entry palette and a highest
        // number of 255, entries 16 to 255 are set to 0.
        const size_t m = std::min(size_t(windows.max_colour) + 1, windows.colours.size());
        for (size_t i = 0; i < m; i++) windows.colours[i] = i < c.size() ? c[i] & 0xFFFFFF : 0;
        return;
    }
    for (int i = 0; i < 16; i++) windows.colours[size_t(i)] = windows.standard[i];
}

bool draw_colour_mix(int32_t mode, int32_t n, int32_t& red, int32_t& green, int32_t& blue) {
    auto split = [&](uint32_t v) {
        red = int32_t(v >> 16 & 0xFF);
        green = int32_t(v >> 8 & 0xFF);
        blue = int32_t(v & 0xFF);
    };
    if (mode == -2) {
        // Negated in 64 bits, because the lowest int32_t has no positive counterpart. Numbers
        // beyond 9 give black.
        int64_t k = n < 0 ? -int64_t(n) : n;
        split(k <= 9 ? windows.named[k] & 0xFFFFFF : 0);
        return true;
    }
    if (mode == -1) {
        split(colour_value(n));
        return true;
    }
    if (mode != 1) return false;
    // Numbers outside the table name no entry: nothing to set.
    if (n < 0 || n >= int32_t(windows.colours.size())) return false;
    window_record& cw = current_window();
    uint32_t v = uint32_t(red & 0xFF) << 16 | uint32_t(green & 0xFF) << 8 | uint32_t(blue & 0xFF);
    const bool match = cw.flags & wflag_palette_match;
    // With palette matching the table keeps the nearest displayable colour, and its top byte holds
    // 16 + n, so n = 3 stores 0x13 there. The byte is masked off again before the value reaches a
    // drawable.
    if (match) v = (xp_nearest_color(v) & 0xFFFFFF) | uint32_t(16 + n) << 24;
    windows.colours[size_t(n)] = v;
    v &= 0xFFFFFF;
    // A change to the background colour touches the current window alone. Otherwise, and only
    // without palette matching, every window whose pen or brush uses number n gets the new RGB, as
    // the toolkit's tools hold a copy of the colour and not its number.
    if (n == cw.back_colour) {
        cw.back_rgb = v;
        for (xp_id d : drawables_of(cw)) xp_dwin_set_back_color(d, v);
    } else if (!match) {
        for (auto& w : windows.win) {
            if (w.tk_window == window_free) continue;
            for (xp_id d : drawables_of(w)) {
                if (w.pen.colour == n) apply_pen(d, w, v);
                if (w.brush.colour == n) apply_brush(d, v);
            }
        }
    }
    return false;
}

void draw_line(int32_t x1i, int32_t y1i, int32_t x2i, int32_t y2i) {
    window_first_use();
    window_record& w = current_window();
    int x1 = c16(x1i), y1 = c16(y1i), x2 = c16(x2i), y2 = c16(y2i);
    if (w.pen.width < 2) {
        // The toolkit leaves the last point out: move it one pixel on.
        const int dx = x2 >= x1 ? 1 : -1, dy = y2 >= y1 ? 1 : -1;
        if (x1 == x2) {
            if (y1 == y2) x2 += 1;
            else y2 += dy;
        } else {
            // The slope decides which way the end moves. (0,0)-(10,3) has slope 0.3 and ends at
            // (11,3); (0,0)-(10,8) has 0.8 and ends at (11,9); (0,0)-(4,-12) has -3 and ends at
            // (4,-13). Equal x is handled above, which also keeps the division from having a zero
            // divisor.
            const float s = float(y2 - y1) / float(x2 - x1);
            if (s >= -0.5f && s < 0.5f) x2 += dx;
            else if (s >= 0.5f && s < 2.0f) x2 += dx, y2 += dy;
            else if (s >= 2.0f || s <= -2.0f) y2 += dy;
            else x2 += dx, y2 += dy;
        }
    }
    for (xp_id d : drawables_of(w)) {
        xp_dwin_draw_set_pos(d, x1, y1);
        xp_dwin_draw_line(d, x2, y2);
    }
    window_refresh(windows.current);
}

void draw_fill_rect(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t colour) {
    window_record& w0 = current_window();
    const bool whole = left <= 0 && top <= 0 && right >= w0.client_width - 1 &&
                       bottom >= w0.client_height - 1;
    if (whole && window_hook.graphics_not_shown) window_hook.graphics_not_shown(windows.current);
    if (!whole) window_first_use();
    window_record& w = current_window();
    const xp_rect r = inclusive(left, top, right, bottom);
    // On the pixmap, once; the window takes the rectangle over from it.
    if (colour != -99) {
        const uint32_t v = colour_value(colour);
        for (xp_id d : drawn_once(w)) xp_dwin_fill_rect_color(d, r, v);
        taken_over(w, r);
        window_refresh(windows.current);
        return;
    }
    // -99: in the colours the tools have, with a solid brush.
    for (xp_id d : drawn_once(w)) {
        const xp_ctools saved = xp_dwin_get_draw_ctools(d);
        xp_ctools t = saved;
        t.brush_pat = xp_pat_solid;
        xp_dwin_set_draw_ctools(d, t);
        xp_dwin_draw_rect(d, r);
        xp_dwin_set_draw_ctools(d, saved);
    }
    taken_over(w, r);
    window_refresh(windows.current);
}

void draw_set_colour(int32_t which, int32_t n) {
    window_record& w = current_window();
    const uint32_t v = colour_value(n);
    if (which == 0) {
        w.back_colour = n;
        w.back_rgb = v;
        for (xp_id d : drawables_of(w)) xp_dwin_set_back_color(d, v);
    } else if (which == 1) {
        // Pen and brush take the number as well as the RGB, so a later draw_colour_mix of that
        // number finds and recolours them.
        w.fore_colour = n;
        w.pen.colour = n;
        w.brush.colour = n;
        for (xp_id d : drawables_of(w)) {
            xp_ctools t = xp_dwin_get_draw_ctools(d);
            t.pen_color = t.brush_color = t.fore_color = v;
            xp_dwin_set_draw_ctools(d, t);
        }
    }
}

void draw_flood_fill(int32_t x, int32_t y, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     int32_t colour) {
    window_first_use();
    window_record& w = current_window();
    const xp_id src = source_of(w);
    if (src != xp_no_id) {
        const xp_rect r = inclusive(left, top, right, bottom);
        clip_scope clips(drawables_of(w), r);
        if (!xp_dwin_flood_fill(src, c16(x), c16(y), colour_value(colour)))
            debug_log("flood error: %d", 0);
        else if (src == w.pixmap && w.tk_window > 0 && xp_win_valid(w.tk_window))
            // The window shows the pixmap's result now, not at the next update.
            xp_dwin_draw_pmap(w.tk_window, w.pixmap, r, r, 3);
    }
    // By now clip_scope has ended, so events handled here meet the window's own clip and not the
    // fill rectangle.
    pump_messages();
    window_refresh(windows.current);
}

void draw_ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t cl, int32_t ct,
                  int32_t cr, int32_t cb) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    // Tested before the first-use step, so a flat box raises without showing the window.
    if (left == right || top == bottom) raise_with_text(-11271, "RECTANGLE minimum = maximum.");
    window_first_use();
    window_record& w = current_window();
    {
        clip_scope clips(drawables_of(w), inclusive(cl, ct, cr, cb));
        const xp_rect box{c16(left), c16(top), c16(right), c16(bottom)};
        for (xp_id d : drawables_of(w)) xp_dwin_draw_oval(d, box);
    }
    window_refresh(windows.current);
}

// The parameters come as left, right, top, bottom, while inclusive takes left, top, right, bottom.
void draw_set_clip(int32_t left, int32_t right, int32_t top, int32_t bottom) {
    const xp_rect r = inclusive(left, top, right, bottom);
    for (xp_id d : drawables_of(current_window())) xp_dwin_set_clip(d, &r);
}

void draw_points(int32_t mode, const std::vector<int32_t>& xy0) {
    if (mode < 0 || mode > 2) return;
    window_first_use();
    window_record& w = current_window();
    std::vector<int32_t> xy(xy0.size());
    for (size_t i = 0; i < xy.size(); i++) xy[i] = c16(xy0[i]);
    // An odd last value is ignored: 7 values make 3 points. The cap keeps the index 2 * i + 1
    // within int.
    const int n = int(std::min<size_t>(xy.size() / 2, 1u << 28));
    for (xp_id d : drawables_of(w)) {
        if (mode == 0) {
            for (int i = 0; i < n; i++) {
                xp_dwin_draw_set_pos(d, xy[2 * i], xy[2 * i + 1]);
                // A line one pixel long marks just its start, as the toolkit omits the end point.
                xp_dwin_draw_line(d, xy[2 * i] + 1, xy[2 * i + 1]);
            }
        } else if (mode == 1) {
            xp_dwin_draw_polyline(d, xy.data(), n);
        } else {
            xp_dwin_draw_polygon(d, xy.data(), n);
        }
    }
    window_refresh(windows.current);
}

bool draw_read_pixel(int32_t x, int32_t y, uint32_t& rgb) {
    window_first_use();
    const xp_id src = source_of(current_window());
    xp_color c = 0;
    // rgb is written only on success.
    if (src == xp_no_id || !xp_dwin_get_pixel(src, x, y, c)) return false;
    rgb = c & 0xFFFFFF;
    return true;
}

int32_t draw_colour_number_of(uint32_t rgb) {
    // An empty table makes m -1, so the loop is skipped. Where several entries share a colour the
    // lowest number wins.
    const int32_t m = std::min<int32_t>(windows.max_colour, int32_t(windows.colours.size()) - 1);
    for (int32_t i = 0; i <= m; i++)
        if ((windows.colours[size_t(i)] & 0xFFFFFF) == rgb) return i;
    return -1;
}
