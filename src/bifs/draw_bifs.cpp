// Drawing and colour bifs: palette type (40, 41), colour mix (49), line
// (50), filled rectangle (51), colours (52), flood fill (53), ellipse (57),
// maximum colour number (426), clip (443), points, polylines and polygons
// (446), reading a pixel (479). The work is in window/draw.*.
#include <vector>

#include "bifs/args.h"
#include "bifs/bifs.h"
#include "vm/values/array.h"
#include "window/draw.h"
#include "window/window.h"

// type
void bif_set_palette_type() { draw_set_palette_type(read_int_operand()); }

// -> type, -> 1
void bif_ask_palette_type() {
    vmaddr type = number_operand();
    vmaddr flag = number_operand();
    set_integer(type, draw.palette_type);
    set_integer(flag, 1);
}

// mode, colour number, red, green, blue (in or out)
void bif_colour_mix() {
    int32_t mode = read_int_operand();
    int32_t n = read_int_operand();
    vmaddr rc = number_operand(), gc = number_operand(), bc = number_operand();
    int32_t r = num_to_int(rc), g = num_to_int(gc), b = num_to_int(bc);
    if (draw_colour_mix(mode, n, r, g, b)) {
        set_integer(rc, r);
        set_integer(gc, g);
        set_integer(bc, b);
    }
}

// x1, y1, x2, y2, unused
void bif_draw_line() {
    int32_t x1 = read_int_operand(), y1 = read_int_operand();
    int32_t x2 = read_int_operand(), y2 = read_int_operand();
    read_int_operand();
    draw_line(x1, y1, x2, y2);
}

// left, top, right, bottom, colour
void bif_fill_rect() {
    int32_t l = read_int_operand(), t = read_int_operand();
    int32_t r = read_int_operand(), b = read_int_operand();
    int32_t c = read_int_operand();
    draw_fill_rect(l, t, r, b, c);
}

// which, colour
void bif_set_colour() {
    int32_t which = read_int_operand();
    int32_t n = read_int_operand();
    draw_set_colour(which, n);
}

// x, y, left, top, right, bottom, colour
void bif_flood_fill() {
    int32_t v[7];
    for (auto& x : v) x = read_int_operand();
    draw_flood_fill(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}

// box, clip box, unused
void bif_draw_ellipse() {
    int32_t v[9];
    for (auto& x : v) x = read_int_operand();
    draw_ellipse(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}

// -> M
void bif_max_colour() { set_integer(number_operand(), windows.max_colour); }

// left, right, top, bottom
void bif_set_clip() {
    int32_t l = read_int_operand(), r = read_int_operand();
    int32_t t = read_int_operand(), b = read_int_operand();
    draw_set_clip(l, r, t, b);
}

// mode, coordinates (x, y pairs)
void bif_draw_points() {
    int32_t mode = read_int_operand();
    vmaddr a = array_of(number_array_operand());
    std::vector<int32_t> xy;
    if (a != 0) {
        int32_t count = array_count(a);
        if (count > 0) {
            xy.resize(size_t(count / 2) * 2);
            vmaddr e = array_elements(a);
            for (size_t i = 0; i < xy.size(); i++) xy[i] = num_to_int(e + 8 * vmaddr(i));
        }
    }
    draw_points(mode, xy);
}

// mode, x, y -> colour number, red, green, blue
void bif_read_pixel() {
    int32_t mode = read_int_operand();
    int32_t x = read_int_operand(), y = read_int_operand();
    vmaddr nc = number_operand(), rc = number_operand(), gc = number_operand(), bc = number_operand();
    if (mode != 0 && mode != 1) return;
    uint32_t rgb = 0;
    if (!draw_read_pixel(x, y, rgb)) {
        set_integer(rc, -1);
        set_integer(gc, -1);
        set_integer(bc, -1);
        return;
    }
    set_integer(rc, int32_t(rgb >> 16 & 0xFF));
    set_integer(gc, int32_t(rgb >> 8 & 0xFF));
    set_integer(bc, int32_t(rgb & 0xFF));
    if (mode == 0) set_integer(nc, draw_colour_number_of(rgb));
}
