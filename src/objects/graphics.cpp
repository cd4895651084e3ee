// Graphic objects: their attributes, SHOW, ERASE, the redraw with their
// window, and the drawing itself through the window's drawing services.
#include "objects/graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "objects/attrs.h"
#include "vm/errors.h"
#include "vm/interp.h"
#include "window/drawables.h"
#include "window/print.h"
#include "window/toolkit/xp_shapes.h"
#include "window/window.h"

namespace {

graphic_record& rec(object_entry& e) { return static_cast<graphic_record&>(*e.data); }
const graphic_record& rec(const object_entry& e) { return static_cast<const graphic_record&>(*e.data); }

bool shown(const object_entry& e) { return e.flags & oflag_shown; }

// The window's toolkit window when it is on the screen (shown or hidden).
// The window's surface: its toolkit window, or the page of the print job a
// printer window (or a window being printed) draws on.
xp_id window_of(const object_entry& e) {
    const window_record* w = window_in_use(e.window);
    if (!w || !window_surface_live(w->tk_window)) return xp_no_id;
    return w->tk_window;
}


// --- user units ---------------------------------------------------------------

// A point's coordinates and a distance in the window's user units, as
// pixels (the user rectangle is left, right, bottom, top).
struct units {
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    int cw = 0, ch = 0;
    explicit units(int32_t window) {
        if (const window_record* w = window_at(window)) {
            x0 = w->user_window[0]; x1 = w->user_window[1];
            y0 = w->user_window[2]; y1 = w->user_window[3];
            cw = w->client_width; ch = w->client_height;
        }
    }
    static int32_t sat(double v) { return int32_t(std::clamp(v, -2147483648.0, 2147483647.0)); }
    int32_t x(double v) const { return x1 != x0 ? sat((v - x0) * cw / (x1 - x0)) : 0; }
    int32_t y(double v) const { return y1 != y0 ? sat((y1 - v) * ch / (y1 - y0)) : 0; }
    int32_t dx(double v) const { return x1 != x0 ? sat(std::fabs(v * cw / (x1 - x0))) : 0; }
    int32_t dy(double v) const { return y1 != y0 ? sat(std::fabs(v * ch / (y1 - y0))) : 0; }
};

bool user(const object_entry& e) { return e.flags & oflag_user_units; }

int32_t take_x(const object_entry& e, attr_input& in) { return user(e) ? units(e.window).x(in.real()) : in.num(); }
int32_t take_y(const object_entry& e, attr_input& in) { return user(e) ? units(e.window).y(in.real()) : in.num(); }

// --- repainting ----------------------------------------------------------------

// The pen reaches this far at most (the toolkit draws no wider).
int reach(int32_t pen_width) { return std::clamp(pen_width, 0, 1000); }

// Far-away rectangles saturate rather than wrap.
int sat(int64_t v) { return int(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)); }

// While its window is printed, an object is drawn at the page's scale.
bool printed(const object_entry& e) { return printing.printing_window >= 0 && printing.printing_window == e.window; }
int32_t page_x(int32_t v) { return sat(std::llround(v * printing.scale_x)); }
int32_t page_y(int32_t v) { return sat(std::llround(v * printing.scale_y)); }

xp_rect widened(const xp_rect& r, int by) {
    return {sat(int64_t(std::min(r.left, r.right)) - by), sat(int64_t(std::min(r.top, r.bottom)) - by),
            sat(int64_t(std::max(r.left, r.right)) + by), sat(int64_t(std::max(r.top, r.bottom)) + by)};
}

// Marks an area of the object's window for repainting: the next pump
// copies the backing pixmap back there and replays the redraw list. A
// window without a pixmap has nothing to copy back: the area is cleared
// to the background and the list replayed now.
void repaint(const object_entry& e, const xp_rect& area) {
    xp_id tk = window_of(e);
    if (tk == xp_no_id) return;
    window_record& w = windows.win[e.window];
    if (w.pixmap < 0) {
        drawables ds;
        ds.d[ds.n++] = tk;
        clip_scope clip(ds, area);
        xp_dwin_clear(tk, w.back_rgb);
        window_refresh(e.window);
    }
    xp_dwin_invalidate_rect(tk, &area);
}

// ERASE (and FREE of a shown object): not shown any more, its area repainted.
void erase(object_entry& e) {
    if (!shown(e)) return;
    e.flags &= ~oflag_shown;
    repaint(e, widened(graphic_draw_rect(e), reach(rec(e).pen_width) + 5));
}

// --- drawing -------------------------------------------------------------------

// An arrow head with its tip at (x1, y1), pointing away from (x0, y0).
void arrow_head(xp_id d, const xp_ctools& t, int x0, int y0, int x1, int y1) {
    const double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
    if (len == 0) return;
    const double size = std::max(8, 4 * std::max(1, t.pen_width));
    const double ux = dx / len, uy = dy / len;
    const double bx = x1 - ux * size, by = y1 - uy * size, half = size / 2;
    const int32_t xy[6] = {x1, y1, int32_t(std::lround(bx - uy * half)), int32_t(std::lround(by + ux * half)),
                           int32_t(std::lround(bx + uy * half)), int32_t(std::lround(by - ux * half))};
    xp_ctools head = t;
    head.pen_width = 1;
    head.pen_style = xp_style_solid;
    head.brush_pat = xp_pat_solid;
    head.brush_color = t.pen_color;
    xp_dwin_set_draw_ctools(d, head);
    xp_dwin_draw_polygon(d, xy, 3);
    xp_dwin_set_draw_ctools(d, t);
}

void draw_shape(xp_id d, const object_entry& e, const graphic_record& g, const xp_ctools& t) {
    const xp_rect r = graphic_draw_rect(e);
    const xp_rect box{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                      std::max(r.top, r.bottom)};
    switch (g.sub_type) {
    case gtype_oval: xp_dwin_draw_oval(d, box); break;
    case gtype_line:
    case gtype_arrow:
        xp_dwin_draw_set_pos(d, r.left, r.top);
        xp_dwin_draw_line(d, r.right, r.bottom);
        if (g.sub_type == gtype_arrow && !(t.pen_pat <= xp_pat_hollow)) {
            if (g.arrows & 1) arrow_head(d, t, r.right, r.bottom, r.left, r.top);
            if (g.arrows & 2) arrow_head(d, t, r.left, r.top, r.right, r.bottom);
        }
        break;
    case gtype_rect: xp_dwin_draw_rect(d, box); break;
    case gtype_arc: xp_dwin_draw_arc(d, box, g.start_x, g.start_y, g.stop_x, g.stop_y); break;
    case gtype_pie: xp_dwin_draw_pie(d, box, g.start_x, g.start_y, g.stop_x, g.stop_y); break;
    case gtype_roundrect: xp_dwin_draw_roundrect(d, box, g.oval_width, g.oval_height); break;
    case gtype_polygon:
    case gtype_polyline: {
        const int n = int(g.points.size() / 2);
        if (n < 1) break;
        std::vector<int32_t> xy(g.points.begin(), g.points.end());
        if (printed(e))
            for (size_t i = 0; i + 1 < xy.size(); i += 2) {
                xy[i] = page_x(xy[i]);
                xy[i + 1] = page_y(xy[i + 1]);
            }
        if (n == 1) {
            // One point: a dot where it is.
            xp_dwin_draw_set_pos(d, xy[0], xy[1]);
            xp_dwin_draw_line(d, xy[0] + 1, xy[1]);
        } else if (g.sub_type == gtype_polygon) {
            xp_dwin_draw_polygon(d, xy.data(), n);
        } else {
            xp_dwin_draw_polyline(d, xy.data(), n);
        }
        break;
    }
    case gtype_image:
        if (!g.image.block.empty()) {
            image_stretch_on(d, box, g.image);
            if (g.force_palette && g.image.palette != xp_no_id) xp_vobj_set_palet(d, g.image.palette);
        }
        break;
    default: break;
    }
}

// --- attributes ----------------------------------------------------------------

// Raises -11223 unless the object's graphic type is one of `types`.
void only(const graphic_record& g, std::initializer_list<int32_t> types) {
    if (std::find(types.begin(), types.end(), g.sub_type) == types.end()) raise_error(err_obj_attr_not_used);
}

std::string sniff_type(const std::string& path) {
    unsigned char head[2] = {0, 0};
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        size_t n = std::fread(head, 1, 2, f);
        std::fclose(f);
        if (n == 2 && head[0] == 'B' && head[1] == 'M') return "MS BMP";
    }
    return "JPEG";
}

void take_picture_size(graphic_record& g) {
    image_info info;
    if (image_check(g.image.block.data(), g.image.block.size(), info)) {
        g.image_width = info.width;
        g.image_height = info.height;
    } else {
        g.image_width = g.image_height = 0;
    }
}

// Attributes that move where a shown object is drawn: the rectangle, the
// relative edges and the points. Its old place is repainted first, or the
// old picture would stay on the screen beside the new one.
bool moves(int32_t a) { return a == 5 || (a >= 7 && a <= 11) || a == 29; }

bool set_attr(object_entry& e, int32_t a, attr_input& in) {
    graphic_record& g = rec(e);
    if (moves(a) && shown(e)) {
        in.need(a == 5 ? 4 : 1, 0);
        repaint(e, widened(graphic_draw_rect(e), reach(g.pen_width) + 5));
    }
    if (a <= 11) return false;   // the core's
    switch (a) {
    case 12: {
        int32_t v = in.num();
        if (v < 0 || v > 9) raise_error(err_obj_graphic_type);
        g.sub_type = v;
        break;
    }
    case 13: g.pen_width = in.num(); break;
    case 14: g.pen_colour = in.num(); break;
    case 15: g.pen_style = in.num(); break;
    case 16: {
        int32_t v = in.num();
        if (v != 1 && v != 2 && v != 9) raise_error(err_obj_pen_pattern);
        g.pen_pattern = v;
        break;
    }
    case 17: g.brush_colour = in.num(); break;
    case 18: {
        int32_t v = in.num();
        if (v < 1 || v > 8) raise_error(err_obj_brush_pattern);
        g.brush_pattern = v;
        break;
    }
    case 19: g.back_colour = in.num(); break;
    case 20: g.draw_mode = in.num(); break;
    case 21: only(g, {gtype_arc, gtype_pie}); g.start_x = take_x(e, in); break;
    case 22: only(g, {gtype_arc, gtype_pie}); g.start_y = take_y(e, in); break;
    case 23: only(g, {gtype_arc, gtype_pie}); g.stop_x = take_x(e, in); break;
    case 24: only(g, {gtype_arc, gtype_pie}); g.stop_y = take_y(e, in); break;
    case 25: case 26: {
        only(g, {gtype_arrow});
        int32_t bit = a == 25 ? 1 : 2;
        if (in.num()) g.arrows |= bit;
        else g.arrows &= ~bit;
        break;
    }
    case 27: only(g, {gtype_roundrect}); g.oval_width = user(e) ? units(e.window).dx(in.real()) : in.num(); break;
    case 28: only(g, {gtype_roundrect}); g.oval_height = user(e) ? units(e.window).dy(in.real()) : in.num(); break;
    case 29: {
        only(g, {gtype_polygon, gtype_polyline});
        int32_t k = in.num();
        if (k < 0) k = 0;
        in.need(int32_t(std::min<int64_t>(int64_t(k) * 2, INT32_MAX)), 0);
        std::vector<int16_t> pts;
        pts.reserve(size_t(k) * 2);
        int32_t l = -1, t = -1, r = 0, b = 0;
        for (int32_t i = 0; i < k; i++) {
            int32_t x = take_x(e, in), y = take_y(e, in);
            x = std::clamp(x, -32768, 32767);
            y = std::clamp(y, -32768, 32767);
            pts.push_back(int16_t(x));
            pts.push_back(int16_t(y));
            l = std::min(l, x); r = std::max(r, x);
            t = std::min(t, y); b = std::max(b, y);
        }
        g.points = std::move(pts);
        e.left = l; e.top = t; e.right = r; e.bottom = b;
        break;
    }
    case 30: {
        only(g, {gtype_image});
        std::string path = in.str();
        picture pic;
        image_read_file(g.file_type, path, false, true, pic);
        image_release(g.image);
        g.image = pic;
        if (g.file_type.empty()) g.file_type = sniff_type(path);
        g.file_name = path;
        take_picture_size(g);
        break;
    }
    case 31: {
        only(g, {gtype_image});
        std::string s = in.str();
        image_from_string(reinterpret_cast<const uint8_t*>(s.data()), s.size(), g.image);
        take_picture_size(g);
        g.file_name.clear();
        g.file_type.clear();
        break;
    }
    case 34: only(g, {gtype_image}); g.force_palette = in.num(); break;
    case 35: g.file_type = in.str(); break;
    default: raise_error(err_obj_attr_not_used);   // 32, 33 (GET only) and beyond 35
    }
    g.last_set = a;
    return true;
}

bool get_attr(const object_entry& e, int32_t a, attr_output& out) {
    const graphic_record& g = rec(e);
    switch (a) {
    case 12: out.num(g.sub_type); break;
    case 13: out.num(g.pen_width); break;
    case 14: out.num(g.pen_colour); break;
    case 15: out.num(g.pen_style); break;
    case 16: out.num(g.pen_pattern); break;
    case 17: out.num(g.brush_colour); break;
    case 18: out.num(g.brush_pattern); break;
    case 19: out.num(g.back_colour); break;
    case 20: out.num(g.draw_mode); break;
    case 21: only(g, {gtype_arc, gtype_pie}); out.num(g.start_x); break;
    case 22: only(g, {gtype_arc, gtype_pie}); out.num(g.start_y); break;
    case 23: only(g, {gtype_arc, gtype_pie}); out.num(g.stop_x); break;
    case 24: only(g, {gtype_arc, gtype_pie}); out.num(g.stop_y); break;
    case 25: only(g, {gtype_arrow}); out.num(g.arrows & 1 ? 1 : 0); break;
    case 26: only(g, {gtype_arrow}); out.num(g.arrows & 2 ? 1 : 0); break;
    case 27: only(g, {gtype_roundrect}); out.num(g.oval_width); break;
    case 28: only(g, {gtype_roundrect}); out.num(g.oval_height); break;
    case 29:
        only(g, {gtype_polygon, gtype_polyline});
        out.num(int32_t(g.points.size() / 2));
        for (int16_t v : g.points) out.num(v);
        break;
    case 30: only(g, {gtype_image}); out.str(g.file_name); break;
    case 31:
        only(g, {gtype_image});
        out.str_bytes(g.image.block.data(), int32_t(g.image.block.size()));
        break;
    case 32: only(g, {gtype_image}); out.num(g.image_width); break;
    case 33: only(g, {gtype_image}); out.num(g.image_height); break;
    case 34: only(g, {gtype_image}); out.num(g.force_palette); break;
    case 35: only(g, {gtype_image}); out.str(g.file_type); break;
    default: return false;   // the core's 1..11; it raises -11223 beyond
    }
    return true;
}

// After a SET on a shown object: its area is repainted (an arc's or a
// pie's cleared first on a window without a pixmap), then it is drawn.
void after_set(object_entry& e) {
    if (!shown(e)) return;
    graphic_record& g = rec(e);
    xp_id tk = window_of(e);
    if (tk == xp_no_id) return;
    xp_rect area = widened(graphic_draw_rect(e), std::max(0, reach(g.pen_width) - 1));
    if (g.last_set >= 21 && g.last_set <= 24) repaint(e, area);
    else xp_dwin_invalidate_rect(tk, &area);
    pump_messages();
    graphic_draw(e);
}

void method(const object_call& c, object_entry& e) {
    switch (c.method) {
    case 4:
        e.flags |= oflag_shown;
        if (!(e.flags & oflag_realised)) {
            e.flags |= oflag_realised;
            window_redraw_append(e.window, redraw_graphic, e.id);
        }
        graphic_draw(e);
        return;
    case 5: erase(e); return;
    case 7: return;
    default: raise_error(err_obj_not_textedit);   // 20..26
    }
}

std::unique_ptr<object_record> make() { return std::make_unique<graphic_record>(); }

void freeing(object_entry& e) { erase(e); }

void redraw(object_entry& e) {
    if (shown(e)) graphic_draw(e);
}

// A fill over the whole client area: the window's objects are no longer
// on the screen.
void not_shown(int32_t window) {
    for (int32_t id = first_object_id; id <= objects.highest_object; id++) {
        object_entry& e = objects.objects[size_t(id - first_object_id)];
        if (e.kind == kind_graphic && e.window == window) e.flags &= ~oflag_shown;
    }
}

}  // namespace

xp_rect graphic_draw_rect(const object_entry& e) {
    xp_rect r{e.left, e.top, e.right, e.bottom};
    const window_record* w = window_at(e.window);
    if (w && (e.relative & 2)) r.right = sat(int64_t(w->client_width) - r.right);
    if (w && (e.relative & 4)) r.bottom = sat(int64_t(w->client_height) - r.bottom);
    // Scaled after the relative edges are taken from the window's own size.
    if (printed(e)) r = {page_x(r.left), page_y(r.top), page_x(r.right), page_y(r.bottom)};
    return r;
}

void graphic_draw(const object_entry& e) {
    const graphic_record& g = rec(e);
    if (g.sub_type < 0) return;
    xp_id d = window_of(e);
    if (d == xp_no_id) return;
    const xp_ctools saved = xp_dwin_get_draw_ctools(d);
    xp_ctools t = saved;
    t.pen_width = reach(g.pen_width);
    t.pen_pat = g.pen_pattern == 1 ? xp_pat_hollow : xp_pat_solid;
    t.pen_style = g.pen_style >= 0 && g.pen_style <= 2 ? g.pen_style : xp_style_solid;
    t.pen_color = colour_value(g.pen_colour);
    t.brush_pat = g.brush_pattern;
    t.brush_color = colour_value(g.brush_colour);
    t.mode = g.draw_mode >= 0 && g.draw_mode <= 7 ? g.draw_mode : xp_mode_copy;
    t.fore_color = t.pen_color;
    t.back_color = colour_value(g.back_colour);
    xp_dwin_set_draw_ctools(d, t);
    draw_shape(d, e, g, t);
    xp_dwin_set_draw_ctools(d, saved);
}

void graphics_install() {
    graphic_ops.make = make;
    graphic_ops.set_attr = set_attr;
    graphic_ops.get_attr = get_attr;
    graphic_ops.after_set = after_set;
    graphic_ops.method = method;
    graphic_ops.freeing = freeing;
    graphic_ops.redraw = redraw;
    window_hook.graphics_not_shown = not_shown;
}
