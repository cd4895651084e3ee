// The end of the run: screenshots, then every window closed.
#include <cstdlib>

#include "window/toolkit/xp_controls.h"
#include "window/toolkit/xp_textedit.h"
#include "window/window.h"

std::vector<std::string> window_write_screenshots(const std::string& file) {
    std::vector<std::string> written;
    std::string stem = file, ext;
    if (size_t dot = file.rfind('.'); dot != std::string::npos && file.find('/', dot) == std::string::npos) {
        stem = file.substr(0, dot);
        ext = file.substr(dot);
    }
    for (int n = 0; n < window_table_size; n++) {
        const window_record& w = windows.win[n];
        if (w.tk_window <= 0 || !xp_win_valid(w.tk_window)) continue;
        std::string path = n == 0 ? file : stem + "-" + std::to_string(n) + ext;
        // What the window shows: its own surface holds everything drawn
        // on its backing pixmap and, over it, its graphic objects.
        xp_id from = w.tk_window;
        int cw = w.client_width > 0 ? w.client_width : 1, ch = w.client_height > 0 ? w.client_height : 1;
        xp_id shot = xp_pmap_create(cw, ch);
        if (shot == xp_no_id) continue;
        xp_rect r{0, 0, cw, ch};
        xp_dwin_draw_pmap(shot, from, r, r, 3);
        xp_ctl_paint_over(w.tk_window, shot);  // the controls, as the screen shows them
        xp_tx_paint_over(w.tk_window, shot);
        if (xp_save_png(shot, path)) written.push_back(path);
        xp_pmap_destroy(shot);
    }
    return written;
}

void window_close_all() {
    if (const char* shot = std::getenv("YB_SCREENSHOT"); shot && *shot) window_write_screenshots(shot);
    windows.closing = true;
    for (int n = windows.highest; n >= 1; n--) {
        window_record& w = windows.win[n];
        if (w.tk_window == window_free) continue;
        if (window_hook.free_window) window_hook.free_window(n);
        if (w.tk_window > 0) xp_vobj_destroy(w.tk_window);
        else w = window_record{};
    }
    window_record& w0 = windows.win[0];
    if (w0.tk_window != window_free) {
        if (window_hook.free_window) window_hook.free_window(0);
        if (w0.tk_window > 0) xp_vobj_destroy(w0.tk_window);
    }
    if (windows.palette >= 0) xp_palet_destroy(windows.palette);
    windows.palette = -1;
    windows.created = false;
    // END processes the pending window events next.
}
