// The drawables of a window: itself, then its backing pixmap. The drawing,
// picture and text services draw on both, so what the screen shows and
// what a later read gives back are the same pixels.
#pragma once

#include "window/toolkit/xp.h"
#include "window/window.h"

struct drawables {
    xp_id d[2];
    int n = 0;
    const xp_id* begin() const { return d; }
    const xp_id* end() const { return d + n; }
};

inline drawables drawables_of(const window_record& w) {
    drawables r;
    if (w.tk_window > 0 && xp_win_valid(w.tk_window)) r.d[r.n++] = w.tk_window;
    if (w.pixmap >= 0 && xp_pmap_valid(w.pixmap)) r.d[r.n++] = w.pixmap;
    return r;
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
