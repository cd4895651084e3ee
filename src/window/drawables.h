// The drawables of a window: itself, then its backing pixmap. The drawing,
// picture and text services draw on both, so what the screen shows and
// what a later read gives back are the same pixels.
#pragma once

#include "window/toolkit/xp.h"
#include "window/toolkit/xp_print.h"
#include "window/window.h"

struct drawables {
    xp_id d[2] = {xp_no_id, xp_no_id};
    int n = 0;
    const xp_id* begin() const { return d; }
    const xp_id* end() const { return d + n; }
};

// The toolkit window, or the print job a printer window (or a window being
// printed) draws on.
inline bool window_surface_live(xp_id id) { return id > 0 && (xp_win_valid(id) || xp_print_is_job(id)); }

inline drawables drawables_of(const window_record& w) {
    drawables r;
    if (window_surface_live(w.tk_window)) r.d[r.n++] = w.tk_window;
    if (w.pixmap >= 0 && xp_pmap_valid(w.pixmap)) r.d[r.n++] = w.pixmap;
    return r;
}

// For one drawing that is done once: the pixmap alone when the window has
// one (the window then takes the result over, see taken_over), else the
// drawables there are.
inline drawables drawn_once(const window_record& w) {
    drawables r = drawables_of(w);
    if (r.n == 2) {
        r.d[0] = r.d[1];
        r.n = 1;
    }
    return r;
}

// After a drawing done once (drawn_once) inside r: the window shows the
// pixmap's result there, copied before its pixels are next used or shown.
inline void taken_over(const window_record& w, const xp_rect& r) {
    // (The toolkit checks that both are still there.)
    if (w.tk_window > 0 && w.pixmap >= 0) xp_win_take_over(w.tk_window, w.pixmap, r);
}

// Sets the clip of every drawable for as long as it lives, then puts the
// old clips back.
struct clip_scope {
    drawables ds;
    xp_rect saved[2];
    clip_scope(const drawables& d, const xp_rect& r) : ds(d) {
        for (int i = 0; i < ds.n; i++) {
            saved[i] = xp_dwin_get_clip(ds.d[i]);
            xp_dwin_set_clip(ds.d[i], &r);
        }
    }
    ~clip_scope() {
        for (int i = 0; i < ds.n; i++) xp_dwin_set_clip(ds.d[i], &saved[i]);
    }
};
