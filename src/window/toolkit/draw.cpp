// Drawing on windows and pixmaps: tools, shapes, text, clipping, copying,
// the raster services and PNG files.
//
// Pixels are exact: the draw modes and raster combinations are bitwise
// operations written out here, lines and rectangles are rasterised here,
// and curved or wide shapes are rendered by QPainter (never antialiased)
// into a coverage mask that is then combined pixel by pixel, so that every
// pixel of a shape is combined once, whatever the mode.
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>

#include "window/toolkit/qt_app.h"
#include "window/toolkit/tables.h"
#include "window/toolkit/xp_shapes.h"

using namespace xp_detail;

namespace {

constexpr uint32_t opaque = 0xFF000000u;

inline int clampi(long long v, int lo, int hi) { return int(v < lo ? lo : v > hi ? hi : v); }

xp_rect intersect(const xp_rect& a, const xp_rect& b) {
    xp_rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
    if (r.empty()) r = {0, 0, 0, 0};
    return r;
}

xp_rect bounds(const drawable& d) { return {0, 0, d.w, d.h}; }

// Where drawing may go: the clip rectangle inside the drawable.
xp_rect clip_of(const drawable& d) { return d.has_clip ? intersect(d.clip, bounds(d)) : bounds(d); }

// A row to write. QImage::scanLine detaches (and counts a change) on every
// call, which costs more than a short span itself; the surface is shared
// only while someone holds a copy, so it is detached just then.
inline uint32_t* row(drawable& d, int y) {
    settle_rows(d, y, y + 1);
    if (!d.img.isDetached()) d.img.detach();
    return reinterpret_cast<uint32_t*>(const_cast<uchar*>(d.img.constScanLine(y)));
}

inline bool inside(const xp_rect& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// A rectangle from two corners given in any order, right and bottom outside.
xp_rect normalised(const xp_rect& r) {
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
            std::max(r.top, r.bottom)};
}

// --- pixel combination -------------------------------------------------------

inline uint32_t combine(int rop, uint32_t s, uint32_t d) {
    if (rop == 3) return s;  // copy, by far the most common
    uint32_t r = 0;
    if (rop & 1) r |= s & d;
    if (rop & 2) r |= s & ~d;
    if (rop & 4) r |= ~s & d;
    if (rop & 8) r |= ~s & ~d;
    return r & 0xFFFFFFu;
}

inline void put(drawable& d, const xp_rect& clip, int x, int y, uint32_t color, int rop) {
    if (!inside(clip, x, y)) return;
    uint32_t* p = row(d, y) + x;
    *p = opaque | combine(rop, color, *p);
}

void fill_span(drawable& d, int y, int x0, int x1, uint32_t color, int rop) {
    uint32_t* p = row(d, y);
    if (rop == 3) {
        std::fill(p + x0, p + x1, opaque | (color & 0xFFFFFFu));
        return;
    }
    for (int x = x0; x < x1; ++x) p[x] = opaque | combine(rop, color, p[x]);
}

int tool_rop(const xp_ctools& t) { return xp_mode_rop(t.mode); }

// Fills f (inside the drawable) with one colour: rows taken from one base
// pointer after one settle and detach check, not one check per row.
void fill_block(drawable& d, const xp_rect& f, uint32_t color, int rop) {
    if (f.empty()) return;
    settle_rows(d, f.top, f.bottom);
    if (!d.img.isDetached()) d.img.detach();
    uint8_t* const base = d.img.bits();
    const qsizetype bpl = d.img.bytesPerLine();
    const uint32_t v = opaque | (color & 0xFFFFFFu);
    for (int y = f.top; y < f.bottom; ++y) {
        uint32_t* p = reinterpret_cast<uint32_t*>(base + qsizetype(y) * bpl);
        if (rop == 3) {
            std::fill(p + f.left, p + f.right, v);
        } else {
            for (int x = f.left; x < f.right; ++x) p[x] = opaque | combine(rop, color, p[x]);
        }
    }
}

// --- brushes -----------------------------------------------------------------

// Hatches repeat every 8 pixels from the drawable's origin.
inline bool hatch_bit(int pat, int x, int y) {
    const int mx = x & 7, my = y & 7;
    const bool h = my == 0, v = mx == 0, f = ((mx - my) & 7) == 0, b = ((mx + my) & 7) == 7;
    switch (pat) {
    case xp_pat_horz: return h;
    case xp_pat_vert: return v;
    case xp_pat_fdiag: return f;
    case xp_pat_bdiag: return b;
    case xp_pat_cross: return h || v;
    case xp_pat_diagcross: return f || b;
    default: return true;
    }
}

bool brush_hollow(const xp_ctools& t) { return t.brush_pat <= xp_pat_hollow; }
bool pen_hollow(const xp_ctools& t) { return t.pen_pat <= xp_pat_hollow; }

// One pixel of the brush at (x, y); false when the brush leaves it alone.
inline bool brush_pixel(const xp_ctools& t, int x, int y, uint32_t& c) {
    if (t.brush_pat == xp_pat_solid || t.brush_pat > xp_pat_diagcross) {
        c = t.brush_color;
        return true;
    }
    if (hatch_bit(t.brush_pat, x, y)) {
        c = t.brush_color;
        return true;
    }
    if (t.opaque_text) {
        c = t.back_color;
        return true;
    }
    return false;
}

void brush_span(drawable& d, const xp_ctools& t, int y, int x0, int x1, int rop) {
    if (x0 >= x1) return;
    if (t.brush_pat == xp_pat_solid || t.brush_pat > xp_pat_diagcross) {
        fill_span(d, y, x0, x1, t.brush_color, rop);
        return;
    }
    uint32_t* p = row(d, y);
    for (int x = x0; x < x1; ++x) {
        uint32_t c;
        if (brush_pixel(t, x, y, c)) p[x] = opaque | combine(rop, c, p[x]);
    }
}

// --- pens --------------------------------------------------------------------

// A pen style as on/off runs; the position runs on across the segments
// of one figure.
struct pen_walker {
    const xp_ctools& t;
    int step = 0;
    bool on() {
        int s = step++;
        switch (t.pen_style) {
        case xp_style_dot: return s % 6 < 3;
        case xp_style_dash: return s % 24 < 18;
        default: return true;
        }
    }
};

// Calls plot(x, y) for each pixel of the line from (x0, y0) to (x1, y1),
// leaving out (x1, y1).
template <class F>
void raster_line(int x0, int y0, int x1, int y1, F&& plot) {
    long long dx = std::llabs((long long)x1 - x0), dy = -std::llabs((long long)y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    long long err = dx + dy;
    long long x = x0, y = y0;
    while (x != x1 || y != y1) {
        if (!plot(int(x), int(y))) return;
        long long e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// Line ends as 16-bit window coordinates could never reach are pulled in
// along the line, so the walk stays short whatever a program passes.
bool clip_line(const xp_rect& c, long long& x0, long long& y0, long long& x1, long long& y1) {
    // Liang-Barsky against the clip grown by one pixel on each side.
    const double xmin = c.left - 1, xmax = c.right, ymin = c.top - 1, ymax = c.bottom;
    double t0 = 0, t1 = 1;
    const double dx = double(x1 - x0), dy = double(y1 - y0);
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - xmin, xmax - x0, y0 - ymin, ymax - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        double r = q[i] / p[i];
        if (p[i] < 0) t0 = std::max(t0, r);
        else t1 = std::min(t1, r);
        if (t0 > t1) return false;
    }
    return true;
}

void thin_line(drawable& d, pen_walker& pw, int x0, int y0, int x1, int y1, const xp_rect& clip,
               int rop) {
    const xp_ctools& t = d.tools;
    long long a = x0, b = y0, c = x1, e = y1;
    if (!clip_line(clip, a, b, c, e)) {
        // Wholly outside: the pen pattern still moves on.
        pw.step += int(std::min<long long>(std::max(std::llabs(c - a), std::llabs(e - b)), INT_MAX / 2));
        return;
    }
    const bool styled = t.pen_style != xp_style_solid;
    if (!styled) {
        // Solid lines: spans for the straight ones, and a walk without a
        // clip test per pixel when both ends are inside the (convex) clip.
        if (y0 == y1) {
            if (y0 < clip.top || y0 >= clip.bottom) return;
            const int l = std::max(x0 < x1 ? x0 : x1 + 1, clip.left);
            const int r = std::min(x0 < x1 ? x1 : x0 + 1, clip.right);
            if (l < r) fill_span(d, y0, l, r, t.pen_color, rop);
            return;
        }
        if (inside(clip, x0, y0) && inside(clip, x1, y1)) {
            settle(d);
            uint8_t* const base = d.img.bits();
            const qsizetype bpl = d.img.bytesPerLine();
            const uint32_t col = opaque | t.pen_color;
            const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
            const int sx = x0 < x1 ? 1 : -1;
            const qsizetype sy = y0 < y1 ? bpl : -bpl;
            int err = dx + dy, x = x0, y = y0;
            const int ystep = y0 < y1 ? 1 : -1;
            uint8_t* p = base + qsizetype(y0) * bpl + qsizetype(x0) * 4;
            while (x != x1 || y != y1) {
                uint32_t* q = reinterpret_cast<uint32_t*>(p);
                *q = rop == 3 ? col : (opaque | combine(rop, col, *q));
                const int e2 = 2 * err;
                if (e2 >= dy) {
                    err += dy;
                    x += sx;
                    p += sx * 4;
                }
                if (e2 <= dx) {
                    err += dx;
                    y += ystep;
                    p += sy;
                }
            }
            return;
        }
    }
    // Far-away segments cannot be walked pixel by pixel; only segments
    // that cross the clip are (a 16-bit plane keeps them short).
    long long len = std::max(std::llabs(c - a), std::llabs(e - b));
    if (len > 4 * 65536) return;
    raster_line(x0, y0, x1, y1, [&](int x, int y) {
        bool on = styled ? pw.on() : true;
        if (on) put(d, clip, x, y, t.pen_color, rop);
        else if (t.opaque_text) put(d, clip, x, y, t.back_color, rop);
        return true;
    });
}

// --- coverage masks ----------------------------------------------------------

constexpr uint32_t mask_fill = 0xFF0000FFu;
constexpr uint32_t mask_pen = 0xFFFF0000u;

// Renders a figure into a mask the size of the clip (fill in blue, pen in
// red, on black) and combines it into the drawable: pen pixels take the pen
// colour, the rest of the fill the brush, each pixel once.
template <class F>
void masked(drawable& d, const xp_rect& area, F&& render) {
    const xp_rect c = intersect(clip_of(d), area);
    if (c.empty()) return;
    QImage m(c.width(), c.height(), QImage::Format_RGB32);
    m.fill(0xFF000000u);
    {
        QPainter p(&m);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.translate(-c.left, -c.top);
        render(p, m, c);
    }
    const xp_ctools& t = d.tools;
    const int rop = tool_rop(t);
    for (int y = c.top; y < c.bottom; ++y) {
        const uint32_t* mr = reinterpret_cast<const uint32_t*>(m.constScanLine(y - c.top));
        uint32_t* p = row(d, y);
        for (int x = c.left; x < c.right; ++x) {
            uint32_t k = mr[x - c.left];
            uint32_t col;
            if (k == mask_pen) col = t.pen_color;
            else if (k == mask_fill) {
                if (!brush_pixel(t, x, y, col)) continue;
            } else if (k == 0xFF00FF00u) {
                col = t.back_color;  // styled wide-pen gap with opaque text
            } else continue;
            p[x] = opaque | combine(rop, col, p[x]);
        }
    }
    mark_dirty(d, c);
}

QPen wide_pen(const xp_ctools& t, uint32_t color) {
    QPen pen{QColor::fromRgb(color)};
    pen.setWidth(std::max(1, t.pen_width));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    if (t.pen_style == xp_style_dot) pen.setStyle(Qt::DotLine);
    else if (t.pen_style == xp_style_dash) pen.setStyle(Qt::DashLine);
    return pen;
}

// Thin outlines drawn into a mask by the same rasteriser as lines.
void mask_thin_polyline(QImage& m, const xp_rect& c, const xp_ctools& t, const QPolygon& pts,
                        bool closed) {
    pen_walker pw{t};
    const int n = pts.size();
    const int segs = closed ? n : n - 1;
    for (int i = 0; i < segs; ++i) {
        QPoint a = pts[i], b = pts[(i + 1) % n];
        raster_line(a.x(), a.y(), b.x(), b.y(), [&](int x, int y) {
            bool on = t.pen_style == xp_style_solid || pw.on();
            if (inside(c, x, y)) {
                uint32_t* p = reinterpret_cast<uint32_t*>(m.scanLine(y - c.top)) + (x - c.left);
                if (on) *p = mask_pen;
                else if (t.opaque_text && *p != mask_pen) *p = 0xFF00FF00u;
            }
            return true;
        });
    }
}

// Coordinates as 16-bit window coordinates, the plane programs draw on.
inline int c16(long long v) { return clampi(v, -32768 * 4, 32767 * 4); }

}  // namespace

// --- tools -------------------------------------------------------------------

xp_color xp_rop(int rop, xp_color s, xp_color d) { return combine(rop & 15, s, d) & 0xFFFFFFu; }

int xp_mode_rop(int mode) {
    static const int table[8] = {3, 1, 6, 15, 12, 4, 9, 0};
    return table[mode & 7];
}

xp_ctools xp_dwin_get_draw_ctools(xp_id dw) {
    drawable* d = peek_drawable(dw);
    return d ? d->tools : xp_ctools{};
}

void xp_dwin_set_draw_ctools(xp_id dw, const xp_ctools& t) {
    drawable* d = peek_drawable(dw);
    if (!d) return;
    xp_ctools c = t;
    c.pen_width = clampi(c.pen_width, 0, 1000);
    c.pen_pat = clampi(c.pen_pat, 0, 8);
    c.pen_style = clampi(c.pen_style, 0, 2);
    c.brush_pat = clampi(c.brush_pat, 0, 8);
    c.mode = clampi(c.mode, 0, 7);
    c.pen_color &= 0xFFFFFFu;
    c.brush_color &= 0xFFFFFFu;
    c.fore_color &= 0xFFFFFFu;
    c.back_color &= 0xFFFFFFu;
    d->tools = c;
}

void xp_dwin_set_back_color(xp_id dw, xp_color color) {
    if (drawable* d = peek_drawable(dw)) d->tools.back_color = color & 0xFFFFFFu;
}

// --- drawing -----------------------------------------------------------------

void xp_dwin_clear(xp_id dw, xp_color color) {
    drawable* d = peek_drawable(dw);
    if (!d) return;
    const xp_rect c = clip_of(*d);
    if (d->blank && !d->behind && c == xp_rect{0, 0, d->img.width(), d->img.height()}) {
        // All of a surface not filled yet: it stays blank in the new colour.
        d->blank_color = opaque | (color & 0xFFFFFFu);
        mark_dirty(*d, c);
        return;
    }
    d = find_drawable(dw);
    for (int y = c.top; y < c.bottom; ++y) fill_span(*d, y, c.left, c.right, color, 3);
    mark_dirty(*d, c);
}

void xp_dwin_draw_set_pos(xp_id dw, int x, int y) {
    if (drawable* d = peek_drawable(dw)) {
        d->pos_x = x;
        d->pos_y = y;
    }
}

namespace {

void draw_polyline(drawable& d, const QPolygon& pts, bool closed) {
    const xp_ctools& t = d.tools;
    if (pen_hollow(t) || pts.size() < 2) return;
    if (t.pen_width <= 1) {
        const xp_rect clip = clip_of(d);
        if (clip.empty()) return;
        const int rop = tool_rop(t);
        pen_walker pw{t};
        const int n = pts.size();
        const int segs = closed ? n : n - 1;
        xp_rect touched{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        for (int i = 0; i < segs; ++i) {
            QPoint a = pts[i], b = pts[(i + 1) % n];
            thin_line(d, pw, a.x(), a.y(), b.x(), b.y(), clip, rop);
            touched.left = std::min({touched.left, a.x(), b.x()});
            touched.top = std::min({touched.top, a.y(), b.y()});
            touched.right = std::max({touched.right, a.x() + 1, b.x() + 1});
            touched.bottom = std::max({touched.bottom, a.y() + 1, b.y() + 1});
        }
        mark_dirty(d, intersect(touched, clip));
        return;
    }
    // Wide pens: QPainter strokes the path once (so no pixel twice).
    QRect br = pts.boundingRect().adjusted(-t.pen_width, -t.pen_width, t.pen_width, t.pen_width);
    xp_rect area{br.left(), br.top(), br.right() + 1, br.bottom() + 1};
    masked(d, area, [&](QPainter& p, QImage&, const xp_rect&) {
        p.setPen(wide_pen(t, mask_pen));
        p.setBrush(Qt::NoBrush);
        QPainterPath path;
        path.addPolygon(QPolygonF(pts));
        if (closed) path.closeSubpath();
        p.drawPath(path);
    });
}

QPolygon polygon_of(const int32_t* xy, int n) {
    QPolygon pts;
    if (!xy || n <= 0) return pts;
    pts.reserve(n);
    for (int i = 0; i < n; ++i) pts.append(QPoint(c16(xy[2 * i]), c16(xy[2 * i + 1])));
    return pts;
}

}  // namespace

void xp_dwin_draw_line(xp_id dw, int x, int y) {
    drawable* d = find_drawable(dw);
    if (!d) return;
    QPolygon pts;
    pts << QPoint(c16(d->pos_x), c16(d->pos_y)) << QPoint(c16(x), c16(y));
    d->pos_x = x;
    d->pos_y = y;
    if (pts[0] == pts[1]) return;  // nothing left once the last point is out
    draw_polyline(*d, pts, false);
}

void xp_dwin_draw_polyline(xp_id dw, const int32_t* xy, int npoints) {
    drawable* d = find_drawable(dw);
    if (!d || npoints < 2) return;
    draw_polyline(*d, polygon_of(xy, npoints), false);
}

namespace {

void draw_rect_with(drawable* d, const xp_rect& r0, const xp_ctools& t);

}  // namespace

void xp_dwin_draw_rect(xp_id dw, const xp_rect& r0) {
    drawable* d = find_drawable(dw);
    if (!d) return;
    draw_rect_with(d, r0, d->tools);
}

void xp_dwin_fill_rect_color(xp_id dw, const xp_rect& r, xp_color color) {
    drawable* d = find_drawable(dw);
    if (!d) return;
    xp_ctools t = d->tools;
    t.pen_color = t.brush_color = t.fore_color = color & 0xFFFFFFu;
    t.brush_pat = xp_pat_solid;
    draw_rect_with(d, r, t);
}

namespace {

void draw_rect_with(drawable* d, const xp_rect& r0, const xp_ctools& t) {
    const xp_rect r = normalised({c16(r0.left), c16(r0.top), c16(r0.right), c16(r0.bottom)});
    if (r.empty()) return;
    const xp_rect clip = clip_of(*d);
    const int rop = tool_rop(t);
    // The pen's band lies inside the rectangle; the brush fills the rest.
    const int pw = pen_hollow(t) ? 0 : std::max(1, t.pen_width);
    const bool solid_brush = !brush_hollow(t) && (t.brush_pat == xp_pat_solid || t.brush_pat > xp_pat_diagcross);
    if (pw > 0 && t.pen_style == xp_style_solid && solid_brush && t.pen_color == t.brush_color) {
        // Band and inside in one colour: every pixel of the rectangle once.
        fill_block(*d, intersect(r, clip), t.pen_color, rop);
        mark_dirty(*d, intersect(r, clip));
        return;
    }
    xp_rect inner{r.left + pw, r.top + pw, r.right - pw, r.bottom - pw};
    if (solid_brush && !inner.empty()) {
        fill_block(*d, intersect(inner, clip), t.brush_color, rop);
        inner = {0, 0, 0, 0};  // done
    }
    if (!brush_hollow(t) && !inner.empty()) {
        const xp_rect f = intersect(inner, clip);
        for (int y = f.top; y < f.bottom; ++y) brush_span(*d, t, y, f.left, f.right, rop);
    }
    if (pw > 0) {
        if (pw == 1 && t.pen_style != xp_style_solid) {
            QPolygon pts;
            pts << QPoint(r.left, r.top) << QPoint(r.right - 1, r.top)
                << QPoint(r.right - 1, r.bottom - 1) << QPoint(r.left, r.bottom - 1);
            if (r.width() == 1 || r.height() == 1) {
                for (int y = std::max(r.top, clip.top); y < std::min(r.bottom, clip.bottom); ++y)
                    for (int x = std::max(r.left, clip.left); x < std::min(r.right, clip.right); ++x)
                        put(*d, clip, x, y, t.pen_color, rop);
            } else {
                pen_walker w{t};
                for (int i = 0; i < 4; ++i) {
                    QPoint a = pts[i], b = pts[(i + 1) % 4];
                    thin_line(*d, w, a.x(), a.y(), b.x(), b.y(), clip, rop);
                }
            }
        } else {
            // Each band pixel once: top and bottom bands full width, the
            // sides between them.
            auto band = [&](xp_rect b) {
                b = intersect(b, clip);
                for (int y = b.top; y < b.bottom; ++y) fill_span(*d, y, b.left, b.right, t.pen_color, rop);
            };
            const int tb = std::min(pw, r.height());
            band({r.left, r.top, r.right, r.top + tb});
            if (r.height() > tb) band({r.left, std::max(r.bottom - pw, r.top + tb), r.right, r.bottom});
            const int mid_top = r.top + tb, mid_bottom = std::max(r.bottom - pw, mid_top);
            if (mid_bottom > mid_top) {
                const int lb = std::min(pw, r.width());
                band({r.left, mid_top, r.left + lb, mid_bottom});
                if (r.width() > lb) band({std::max(r.right - pw, r.left + lb), mid_top, r.right, mid_bottom});
            }
        }
    }
    mark_dirty(*d, intersect(r, clip));
}

}  // namespace

void xp_dwin_draw_oval(xp_id dw, const xp_rect& r0) {
    drawable* d = find_drawable(dw);
    if (!d) return;
    const xp_rect r = normalised({c16(r0.left), c16(r0.top), c16(r0.right), c16(r0.bottom)});
    if (r.empty()) return;
    const xp_ctools& t = d->tools;
    const bool hollow_pen = pen_hollow(t), hollow_brush = brush_hollow(t);
    if (hollow_pen && hollow_brush) return;
    masked(*d, r, [&](QPainter& p, QImage&, const xp_rect&) {
        if (!hollow_brush) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgb(mask_fill));
            p.drawEllipse(QRect(r.left, r.top, r.width(), r.height()));
        }
        if (!hollow_pen) {
            const int pw = std::max(1, t.pen_width);
            QPen pen = wide_pen(t, mask_pen);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            if (pw <= 1) {
                p.drawEllipse(QRect(r.left, r.top, r.width() - 1, r.height() - 1));
            } else {
                // The band lies inside the box, as the rectangle's does.
                const double h = pw / 2.0;
                p.drawEllipse(QRectF(r.left + h, r.top + h, r.width() - pw, r.height() - pw));
            }
        }
    });
}

void xp_dwin_draw_polygon(xp_id dw, const int32_t* xy, int npoints) {
    drawable* d = find_drawable(dw);
    if (!d || npoints < 2) return;
    const QPolygon pts = polygon_of(xy, npoints);
    const xp_ctools& t = d->tools;
    const bool hollow_pen = pen_hollow(t), hollow_brush = brush_hollow(t);
    if (hollow_pen && hollow_brush) return;
    QRect br = pts.boundingRect().adjusted(-t.pen_width - 1, -t.pen_width - 1, t.pen_width + 1,
                                           t.pen_width + 1);
    masked(*d, {br.left(), br.top(), br.right() + 1, br.bottom() + 1},
           [&](QPainter& p, QImage& m, const xp_rect& c) {
               if (!hollow_brush) {
                   p.setPen(Qt::NoPen);
                   p.setBrush(QColor::fromRgb(mask_fill));
                   p.drawPolygon(pts, Qt::OddEvenFill);
               }
               if (!hollow_pen) {
                   if (t.pen_width <= 1) {
                       p.end();
                       mask_thin_polyline(m, c, t, pts, true);
                   } else {
                       p.setPen(wide_pen(t, mask_pen));
                       p.setBrush(Qt::NoBrush);
                       p.drawPolygon(pts);
                   }
               }
           });
}

void xp_dwin_draw_text(xp_id dw, int x, int y, const std::string& text) {
    drawable* d = find_drawable(dw);
    if (!d || text.empty()) return;
    const xp_rect clip = clip_of(*d);
    if (clip.empty()) return;
    // Very long texts: only what can reach the clip is drawn (every
    // character advances at least one pixel or draws nothing further on).
    std::string_view v(text);
    const long long room = (long long)clip.right - x + 64;
    if (room <= 0) return;
    if (v.size() > size_t(room)) v = v.substr(0, size_t(room));
    const text_glyphs& g = drawable_glyphs(*d, v);
    const xp_ctools& t = d->tools;
    long long w = 0;
    for (unsigned char c : v) w += g.advance[c];
    const xp_rect box{x, y - g.ascent, int(std::min<long long>(x + w, INT_MAX / 2)), y + g.descent};
    if (t.opaque_text) {
        const xp_rect f2 = intersect(box, clip);
        for (int yy = f2.top; yy < f2.bottom; ++yy) fill_span(*d, yy, f2.left, f2.right, t.back_color, 3);
    }
    // Each character's inked pixels, rendered once per font, in the text
    // colour: the same pixels every time, and no layout per call.
    const uint32_t col = opaque | t.fore_color;
    // One detach check for the text, not one per glyph row.
    uint8_t* const base = d->img.bits();
    const qsizetype bpl = d->img.bytesPerLine();
    xp_rect touched = box;
    long long pen = x;
    for (unsigned char c : v) {
        const glyph_mask& m = glyph_of(*d, c);
        if (!m.bits.empty()) {
            const long long gx = pen + m.left, gy = (long long)y + m.top;
            const long long cx0 = std::max<long long>(gx, clip.left), cx1 = std::min<long long>(gx + m.width, clip.right);
            const long long cy0 = std::max<long long>(gy, clip.top), cy1 = std::min<long long>(gy + m.height, clip.bottom);
            if (cy0 < cy1) settle_rows(*d, int(cy0), int(cy1));
            for (long long yy = cy0; yy < cy1; ++yy) {
                uint32_t* p = reinterpret_cast<uint32_t*>(base + qsizetype(yy) * bpl);
                const uint8_t* mb = m.bits.data() + size_t(yy - gy) * size_t(m.width);
                for (long long xx = cx0; xx < cx1; ++xx)
                    if (mb[xx - gx]) p[xx] = col;
            }
            touched.left = int(std::min<long long>(touched.left, std::max<long long>(gx, INT_MIN / 2)));
            touched.top = int(std::min<long long>(touched.top, gy));
            touched.right = int(std::max<long long>(touched.right, std::min<long long>(gx + m.width, INT_MAX / 2)));
            touched.bottom = int(std::max<long long>(touched.bottom, gy + m.height));
        }
        pen += g.advance[c];
        if (pen >= clip.right + 64) break;
    }
    mark_dirty(*d, intersect(touched, clip));
}

void xp_dwin_set_clip(xp_id dw, const xp_rect* r) {
    drawable* d = peek_drawable(dw);
    if (!d) return;
    if (!r) {
        d->has_clip = false;
        return;
    }
    d->has_clip = true;
    d->clip = normalised(*r);
}

xp_rect xp_dwin_get_clip(xp_id dw) {
    drawable* d = peek_drawable(dw);
    if (!d) return {};
    return d->has_clip ? d->clip : bounds(*d);
}

namespace {

inline uint32_t* image_row(drawable& d, int y) {
    return reinterpret_cast<uint32_t*>(d.img.bits() + qsizetype(y) * d.img.bytesPerLine());
}

// Moves columns [left, right) of n rows from `from` to `to` (any overlap).
void move_rows(drawable& d, int to, int from, int n, int left, int right) {
    if (n <= 0 || to == from) return;
    uint8_t* const base = d.img.bits();
    const qsizetype bpl = d.img.bytesPerLine();
    if (left == 0 && right == d.img.width()) {
        std::memmove(base + qsizetype(to) * bpl, base + qsizetype(from) * bpl, size_t(n) * size_t(bpl));
        return;
    }
    const size_t bytes = size_t(right - left) * 4;
    auto at = [&](int y) { return base + qsizetype(y) * bpl + qsizetype(left) * 4; };
    if (to < from) {
        for (int i = 0; i < n; ++i) std::memmove(at(to + i), at(from + i), bytes);
    } else {
        for (int i = n - 1; i >= 0; --i) std::memmove(at(to + i), at(from + i), bytes);
    }
}

}  // namespace

// A run of upward scrolls of one block, as text output makes, moves only
// the bottom two bands of lines at once: the band above the uncovered strip
// takes the strip's rows, and the rows it held are kept aside. The stale
// part above is brought up to date in one move when something uses it.
// With the block's stale rows S = [top, bottom - 2 H) and the k bands kept
// aside B1..Bk, the pixels S should hold are the last |S| rows of the
// column S's old rows, B1, ..., Bk.
void xp_detail::settle(drawable& d) {
    deferred_scroll& q = d.deferred;
    if (q.k == 0) return;
    d.stale_top = d.stale_bottom = 0;
    const xp_rect r = q.r;
    const int H = q.lines, top = r.top, sh = r.height() - 2 * H, cols = r.width();
    const long long kh = (long long)q.k * H;
    if (kh < sh) move_rows(d, top, top + int(kh), sh - int(kh), r.left, r.right);
    const long long first = (long long)q.k - (long long)q.strips.size();  // of the bands kept
    for (int y = top + int(std::max<long long>(0, sh - kh)); y < top + sh; ++y) {
        const long long v = y - top + kh - sh;  // row in B1 ... Bk
        const size_t band = size_t(v / H - first), within = size_t(v % H);
        std::memcpy(image_row(d, y) + r.left, q.strips[band].data() + within * size_t(cols), size_t(cols) * 4);
    }
    q.k = 0;
}

void xp_dwin_scroll_rect(xp_id dw, const xp_rect& r0, int dx, int dy) {
    drawable* d = find_drawable(dw);
    if (!d) return;
    const xp_rect r = intersect(normalised(r0), clip_of(*d));
    if (r.empty() || (dx == 0 && dy == 0)) return;
    const int w = r.width(), h = r.height();
    if (std::abs(dx) >= w || std::abs(dy) >= h) {
        // Everything moves out: all of r is uncovered.
        if (d->win) xp_dwin_invalidate_rect(dw, &r);
        return;
    }
    deferred_scroll& q = d->deferred;
    const bool again = q.k > 0 && dx == 0 && dy == -q.lines && r == q.r;
    if (!again) settle(*d);
    if (dx == 0 && dy < 0 && h >= 3 * -dy) {
        const int H = -dy, b = r.bottom, sh = h - 2 * H;
        if (!again) {
            q.r = r;
            q.lines = H;
            q.k = 0;
            q.strips.clear();
        }
        // Bands beyond the height of the stale part are never read again.
        const size_t keep = size_t((sh + H - 1) / H + 1);
        std::vector<uint32_t> band;
        if (q.strips.size() >= keep) {
            band = std::move(q.strips.front());
            q.strips.pop_front();
        }
        band.resize(size_t(H) * size_t(w));
        for (int i = 0; i < H; ++i)
            std::memcpy(band.data() + size_t(i) * size_t(w), image_row(*d, b - 2 * H + i) + r.left, size_t(w) * 4);
        q.strips.push_back(std::move(band));
        q.k++;
        move_rows(*d, b - 2 * H, b - H, H, r.left, r.right);
        d->stale_top = r.top;
        d->stale_bottom = r.top + sh;
    } else {
        // Rows in an order that never reads a row already written.
        const int cols = w - std::abs(dx);
        const int sx = dx >= 0 ? r.left : r.left - dx, tx = dx >= 0 ? r.left + dx : r.left;
        if (dx == 0) {
            const int y0 = dy > 0 ? r.top : r.top - dy;
            move_rows(*d, y0 + dy, y0, h - std::abs(dy), r.left, r.right);
        } else if (dy > 0) {
            for (int y = r.bottom - 1; y >= r.top + dy; --y)
                std::memmove(image_row(*d, y) + tx, image_row(*d, y - dy) + sx, size_t(cols) * 4);
        } else {
            for (int y = r.top; y < r.bottom + dy; ++y)
                std::memmove(image_row(*d, y) + tx, image_row(*d, y - dy) + sx, size_t(cols) * 4);
        }
    }
    mark_dirty(*d, r);
    if (d->win) {
        if (dy > 0) {
            xp_rect u{r.left, r.top, r.right, r.top + dy};
            xp_dwin_invalidate_rect(dw, &u);
        } else if (dy < 0) {
            xp_rect u{r.left, r.bottom + dy, r.right, r.bottom};
            xp_dwin_invalidate_rect(dw, &u);
        }
        if (dx > 0) {
            xp_rect u{r.left, r.top, r.left + dx, r.bottom};
            xp_dwin_invalidate_rect(dw, &u);
        } else if (dx < 0) {
            xp_rect u{r.right + dx, r.top, r.right, r.bottom};
            xp_dwin_invalidate_rect(dw, &u);
        }
    }
}

namespace {

// Copies a source picture (a QImage in RGB32, given part `src`) onto dst of
// a drawable, nearest pixel, combined by `rop`, inside the clip.
void blit(drawable& d, const xp_rect& dst0, const QImage& from, const xp_rect& src, int rop) {
    const xp_rect dst = normalised(dst0);
    if (dst.empty() || src.empty()) return;
    const xp_rect c = intersect(dst, clip_of(d));
    if (c.empty()) return;
    const long long dw = dst.width(), dh = dst.height(), sw = src.width(), sh = src.height();
    const bool same = dw == sw && dh == sh;
    if (same && rop == 3) {
        // A plain copy: whole rows of the part inside the source at once.
        const int l = std::max<long long>(c.left, dst.left - src.left);
        const int r = std::min<long long>(c.right, dst.left - src.left + from.width());
        for (int y = c.top; y < c.bottom; ++y) {
            const long long sy = src.top + (y - dst.top);
            uint32_t* p = row(d, y);
            if (sy < 0 || sy >= from.height() || l >= r) {
                std::fill(p + c.left, p + c.right, opaque);
                continue;
            }
            const uint32_t* s = reinterpret_cast<const uint32_t*>(from.constScanLine(int(sy)));
            const long long off = src.left - dst.left;
            std::fill(p + c.left, p + l, opaque);
            for (int x = l; x < r; ++x) p[x] = opaque | s[x + off];
            std::fill(p + r, p + c.right, opaque);
        }
        mark_dirty(d, c);
        return;
    }
    for (int y = c.top; y < c.bottom; ++y) {
        const long long sy = src.top + (same ? (y - dst.top) : ((y - dst.top) * sh) / dh);
        uint32_t* p = row(d, y);
        const bool row_in = sy >= 0 && sy < from.height();
        const uint32_t* s = row_in ? reinterpret_cast<const uint32_t*>(from.constScanLine(int(sy))) : nullptr;
        for (int x = c.left; x < c.right; ++x) {
            const long long sx = src.left + (same ? (x - dst.left) : ((x - dst.left) * sw) / dw);
            const uint32_t v = (s && sx >= 0 && sx < from.width()) ? s[sx] : opaque;
            p[x] = opaque | combine(rop, v & 0xFFFFFFu, p[x]);
        }
    }
    mark_dirty(d, c);
}

}  // namespace

void xp_dwin_draw_pmap(xp_id dw, xp_id from, const xp_rect& dst0, const xp_rect& src0, int rop) {
    drawable* d = peek_drawable(dw);
    drawable* s = peek_drawable(from);
    if (!d || !s) return;
    if (rop < 0) rop = tool_rop(d->tools);
    xp_rect src = normalised(src0);
    xp_rect dst = normalised(dst0);
    if (dst.width() == src.width() && dst.height() == src.height()) {
        // Unscaled: only the part that lands inside the clip is read (an
        // update event's clip is its strip, not the client area).
        const xp_rect c = intersect(dst, clip_of(*d));
        if (c.empty()) return;
        src = {src.left + (c.left - dst.left), src.top + (c.top - dst.top),
               src.left + (c.right - dst.left), src.top + (c.bottom - dst.top)};
        dst = c;
        // A blank source copied over all of a blank surface (a window's
        // refresh from its backing pixmap before anything was drawn):
        // every pixel becomes the source's colour, and stays blank.
        if ((rop & 15) == 3 && s->blank && !s->behind && d->blank && !d->behind && d != s &&
            dst == xp_rect{0, 0, d->img.width(), d->img.height()} && intersect(src, bounds(*s)) == src) {
            d->blank_color = s->blank_color;
            mark_dirty(*d, dst);
            return;
        }
    }
    d = find_drawable(dw);
    s = find_drawable(from);
    // Only the source pixels inside the source's drawing area count; a
    // copy keeps the blit right when source and destination overlap.
    const xp_rect inner = intersect(src, bounds(*s));
    if (inner.empty()) return;
    settle_rows(*s, inner.top, inner.bottom);
    QImage part = s->img.copy(inner.left, inner.top, inner.width(), inner.height());
    // Map src onto part's coordinates (pixels of src outside the source
    // read as black).
    xp_rect in_part{src.left - inner.left, src.top - inner.top, src.right - inner.left,
                    src.bottom - inner.top};
    blit(*d, dst, part, in_part, rop & 15);
}

// --- raster services ---------------------------------------------------------

bool xp_dwin_get_pixel(xp_id dw, int x, int y, xp_color& color) {
    drawable* d = find_drawable(dw);
    if (!d || !inside(clip_of(*d), x, y)) return false;
    color = row(*d, y)[x] & 0xFFFFFFu;
    return true;
}

void xp_dwin_set_pixel(xp_id dw, int x, int y, xp_color color) {
    drawable* d = find_drawable(dw);
    if (!d) return;
    const xp_rect c = clip_of(*d);
    if (!inside(c, x, y)) return;
    put(*d, c, x, y, color, tool_rop(d->tools));
    mark_dirty(*d, {x, y, x + 1, y + 1});
}

bool xp_dwin_flood_fill(xp_id dw, int x, int y, xp_color color) {
    drawable* d = find_drawable(dw);
    if (!d) return false;
    const xp_rect c = clip_of(*d);
    if (!inside(c, x, y)) return false;
    const uint32_t target = row(*d, y)[x] | opaque;
    const uint32_t fill = opaque | (color & 0xFFFFFFu);
    if (target == fill) return true;
    // Scan-line fill: each stacked seed fills its whole run, then seeds
    // the runs above and below.
    std::vector<std::pair<int, int>> stack;
    stack.emplace_back(x, y);
    xp_rect touched{x, y, x + 1, y + 1};
    while (!stack.empty()) {
        auto [sx, sy] = stack.back();
        stack.pop_back();
        uint32_t* p = row(*d, sy);
        if (p[sx] != target) continue;
        int l = sx, r = sx;
        while (l > c.left && p[l - 1] == target) --l;
        while (r + 1 < c.right && p[r + 1] == target) ++r;
        std::fill(p + l, p + r + 1, fill);
        touched.left = std::min(touched.left, l);
        touched.right = std::max(touched.right, r + 1);
        touched.top = std::min(touched.top, sy);
        touched.bottom = std::max(touched.bottom, sy + 1);
        for (int ny : {sy - 1, sy + 1}) {
            if (ny < c.top || ny >= c.bottom) continue;
            uint32_t* q = row(*d, ny);
            bool in_run = false;
            for (int i = l; i <= r; ++i) {
                if (q[i] == target) {
                    if (!in_run) stack.emplace_back(i, ny);
                    in_run = true;
                } else {
                    in_run = false;
                }
            }
        }
    }
    mark_dirty(*d, touched);
    return true;
}

xp_color xp_nearest_color(xp_color color) { return color & 0xFFFFFFu; }

size_t xp_bits_stride(int width) { return width <= 0 ? 0 : (size_t(width) * 3 + 3) & ~size_t(3); }

std::vector<uint8_t> xp_dwin_read_bits(xp_id dw, const xp_rect& r0) {
    std::vector<uint8_t> out;
    drawable* d = find_drawable(dw);
    if (!d) return out;
    const xp_rect r = normalised(r0);
    if (r.empty() || r.width() > 65536 || r.height() > 65536) return out;
    const size_t stride = xp_bits_stride(r.width());
    out.assign(stride * size_t(r.height()), 0);
    const xp_rect b = bounds(*d);
    for (int y = r.top; y < r.bottom; ++y) {
        uint8_t* o = out.data() + size_t(r.bottom - 1 - y) * stride;  // bottom-up
        if (y < b.top || y >= b.bottom) continue;
        const uint32_t* p = row(*d, y);
        for (int x = std::max(r.left, b.left); x < std::min(r.right, b.right); ++x) {
            uint32_t v = p[x];
            uint8_t* q = o + size_t(x - r.left) * 3;
            q[0] = uint8_t(v);
            q[1] = uint8_t(v >> 8);
            q[2] = uint8_t(v >> 16);
        }
    }
    return out;
}

namespace {

// The bitmap as an RGB32 image (top-down), or a null image when its sizes
// and bytes disagree.
QImage image_of_bits(const xp_bits& b) {
    if (b.width <= 0 || b.height <= 0 || b.width > 65536 || b.height > 65536 || !b.data) return {};
    const size_t stride = xp_bits_stride(b.width);
    if (b.size / stride < size_t(b.height)) return {};
    QImage img(b.width, b.height, QImage::Format_RGB32);
    if (img.isNull()) return {};
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* s = b.data + size_t(b.top_down ? y : b.height - 1 - y) * stride;
        uint32_t* o = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < b.width; ++x, s += 3) o[x] = opaque | uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
    }
    return img;
}

}  // namespace

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Four pixels a step: 16 bytes read, the blue, green and red of each put in
// place by one byte shuffle. Reads stay before `end` (the end of the rows:
// the last 4 bytes read may be the next row's or padding).
__attribute__((target("ssse3"))) int expand_ssse3(uint32_t* out, const uint8_t* s, int n, const uint8_t* end) {
    const __m128i order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(int(opaque));
    int i = 0;
    for (; i + 4 <= n && end - (s + 3 * i) >= 16; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_shuffle_epi8(v, order), alpha));
    }
    return i;
}
const bool have_ssse3 = __builtin_cpu_supports("ssse3");
#endif

// n pixels of a 24-bit row (blue, green, red) as opaque RGB32; the bytes
// from s to `end` may be read.
void expand_row(uint32_t* out, const uint8_t* s, int n, const uint8_t* end) {
    int i = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (have_ssse3) i = expand_ssse3(out, s, n, end);
#endif
    for (s += 3 * i; i < n; ++i, s += 3) out[i] = opaque | uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
}

}  // namespace

bool xp_dwin_write_bits(xp_id dw, int x, int y, const xp_bits& b, int rop) {
    drawable* d = find_drawable(dw);
    if (!d) return false;
    if (b.width <= 0 || b.height <= 0 || b.width > 65536 || b.height > 65536 || !b.data) return false;
    const size_t stride = xp_bits_stride(b.width);
    if (b.size / stride < size_t(b.height)) return false;
    // Straight from the rows into the surface: no picture in between.
    const xp_rect c = intersect({x, y, x + b.width, y + b.height}, clip_of(*d));
    if (c.empty()) return true;
    rop &= 15;
    settle_rows(*d, c.top, c.bottom);
    if (!d->img.isDetached()) d->img.detach();
    uint8_t* const base = d->img.bits();
    const qsizetype bpl = d->img.bytesPerLine();
    const int n = c.width();
    const uint8_t* const end = b.data + b.size;
    static thread_local std::vector<uint32_t> scratch;
    if (rop != 3 && scratch.size() < size_t(n)) scratch.resize(size_t(n));
    for (int yy = c.top; yy < c.bottom; ++yy) {
        const int sy = yy - y;
        const uint8_t* s = b.data + size_t(b.top_down ? sy : b.height - 1 - sy) * stride + size_t(c.left - x) * 3;
        uint32_t* p = reinterpret_cast<uint32_t*>(base + qsizetype(yy) * bpl) + c.left;
        if (rop == 3) {
            expand_row(p, s, n, end);
            continue;
        }
        expand_row(scratch.data(), s, n, end);
        for (int i = 0; i < n; ++i) p[i] = opaque | combine(rop, scratch[i] & 0xFFFFFFu, p[i]);
    }
    mark_dirty(*d, c);
    return true;
}

bool xp_dwin_stretch_bits(xp_id dw, const xp_rect& dst, const xp_bits& bits, const xp_rect& src,
                          int rop) {
    drawable* d = find_drawable(dw);
    if (!d) return false;
    QImage img = image_of_bits(bits);
    if (img.isNull()) return false;
    blit(*d, dst, img, normalised(src), rop & 15);
    return true;
}

std::vector<xp_color> xp_test_pixels(xp_id dw, const xp_rect& r0) {
    std::vector<xp_color> out;
    drawable* d = find_drawable(dw);
    const xp_rect r = normalised(r0);
    if (!d || r.empty()) return out;
    out.reserve(size_t(r.width()) * size_t(r.height()));
    const xp_rect b = bounds(*d);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            out.push_back(inside(b, x, y) ? (row(*d, y)[x] & 0xFFFFFFu) : 0);
    return out;
}

bool xp_save_png(xp_id dw, const std::string& path) {
    drawable* d = find_drawable(dw);
    if (!d || d->w <= 0 || d->h <= 0) return false;
    settle(*d);
    // The picture the screen shows: the surface with the window's child
    // widgets over it.
    QImage shot = d->img.copy(0, 0, d->w, d->h);
    render_children(*d, shot);
    return shot.save(QString::fromLocal8Bit(path.c_str()), "PNG");
}

// --- arcs, pies and rounded rectangles (xp_shapes.h) ----------------------------

namespace {

// The start angle and span of an arc, in sixteenths of a degree as Qt
// counts them (counter-clockwise from three o'clock).
void arc_angles(const xp_rect& r, int x0, int y0, int x1, int y1, int& start, int& span) {
    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    auto angle = [&](int x, int y) {
        double a = std::atan2(-(y - cy), x - cx) * 180.0 / M_PI;
        return a < 0 ? a + 360.0 : a;
    };
    const double a0 = angle(x0, y0), a1 = angle(x1, y1);
    double s = a1 - a0;
    if (s <= 0) s += 360.0;
    start = int(std::lround(a0 * 16));
    span = int(std::lround(s * 16));
}

// Draws an arc (pie false) or a pie into a mask and combines it.
void arc_or_pie(xp_id dw, const xp_rect& r0, int x0, int y0, int x1, int y1, bool pie) {
    drawable* d = find_drawable(dw);
    if (!d) return;
    const xp_rect r = normalised({c16(r0.left), c16(r0.top), c16(r0.right), c16(r0.bottom)});
    if (r.empty()) return;
    const xp_ctools& t = d->tools;
    const bool hollow_pen = pen_hollow(t), hollow_brush = !pie || brush_hollow(t);
    if (hollow_pen && hollow_brush) return;
    int start = 0, span = 0;
    arc_angles(r, x0, y0, x1, y1, start, span);
    const int pw = hollow_pen ? 0 : std::max(1, t.pen_width);
    masked(*d, r, [&](QPainter& p, QImage&, const xp_rect&) {
        // The pen's band lies inside the box, as the oval's does.
        const QRectF box = pw <= 1 ? QRectF(r.left, r.top, r.width() - 1, r.height() - 1)
                                   : QRectF(r.left + pw / 2.0, r.top + pw / 2.0, r.width() - pw, r.height() - pw);
        if (!hollow_brush) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgb(mask_fill));
            p.drawPie(QRect(r.left, r.top, r.width(), r.height()), start, span);
        }
        if (!hollow_pen) {
            p.setPen(wide_pen(t, mask_pen));
            p.setBrush(Qt::NoBrush);
            if (pie) p.drawPie(box, start, span);
            else p.drawArc(box, start, span);
        }
    });
}

}  // namespace

void xp_dwin_draw_arc(xp_id dw, const xp_rect& r, int x0, int y0, int x1, int y1) {
    arc_or_pie(dw, r, x0, y0, x1, y1, false);
}

void xp_dwin_draw_pie(xp_id dw, const xp_rect& r, int x0, int y0, int x1, int y1) {
    arc_or_pie(dw, r, x0, y0, x1, y1, true);
}

void xp_dwin_draw_roundrect(xp_id dw, const xp_rect& r0, int oval_w, int oval_h) {
    if (oval_w <= 0 || oval_h <= 0) {
        xp_dwin_draw_rect(dw, r0);
        return;
    }
    drawable* d = find_drawable(dw);
    if (!d) return;
    const xp_rect r = normalised({c16(r0.left), c16(r0.top), c16(r0.right), c16(r0.bottom)});
    if (r.empty()) return;
    const xp_ctools& t = d->tools;
    const bool hollow_pen = pen_hollow(t), hollow_brush = brush_hollow(t);
    if (hollow_pen && hollow_brush) return;
    const double rx = std::min(oval_w, r.width()) / 2.0, ry = std::min(oval_h, r.height()) / 2.0;
    const int pw = hollow_pen ? 0 : std::max(1, t.pen_width);
    masked(*d, r, [&](QPainter& p, QImage&, const xp_rect&) {
        if (!hollow_brush) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgb(mask_fill));
            p.drawRoundedRect(QRectF(r.left, r.top, r.width(), r.height()), rx, ry);
        }
        if (!hollow_pen) {
            p.setPen(wide_pen(t, mask_pen));
            p.setBrush(Qt::NoBrush);
            const QRectF box = pw <= 1 ? QRectF(r.left, r.top, r.width() - 1, r.height() - 1)
                                       : QRectF(r.left + pw / 2.0, r.top + pw / 2.0, r.width() - pw, r.height() - pw);
            p.drawRoundedRect(box, rx, ry);
        }
    });
}
