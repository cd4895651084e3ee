// The splash window.
#include "window/splash.h"

#include "base/process.h"
#include "vm/errors.h"
#include "window/toolkit/xp.h"

splash_state splash;

namespace {

long splash_event(int32_t, const xp_event& ev) {
    switch (ev.kind) {
    case xp_e_create:
    case xp_e_update:
        // The bottom row on the last client row, the left edge at x 0.
        image_draw_on(ev.win, 0, splash.height - 1, splash.pic.block.data(), splash.pic.block.size(), 3);
        break;
    case xp_e_mouse_up:
        xp_vobj_destroy(ev.win);
        break;
    case xp_e_destroy:
        // While the window is being created the recorded id is still -1, so only a destroy event
        // for the recorded window releases the picture.
        if (ev.win == splash.window) {
            image_release(splash.pic);
            splash.window = -1;
        }
        break;
    default: break;
    }
    return 0;
}

}  // namespace

void splash_reset() { splash = splash_state{}; }

bool splash_show(const std::string& path) {
    picture pic;
    try {
        if (!image_read_file("MS BMP", path, true, false, pic)) return false;
    } catch (const vm_raise& e) {
        debug_log("splash: %s is no picture (%d)", path.c_str(), e.code);
        return false;
    }
    image_info in;
    if (!image_check(pic.block.data(), pic.block.size(), in)) return false;
    for (int i = 0; i < 8; i++) pic.block[size_t(i)] = 0;
    splash_dismiss();
    splash.pic = std::move(pic);
    splash.width = in.width;
    splash.height = in.height;
    int sw = 0, sh = 0;
    xp_screen_size(sw, sh);
    xp_win_desc d;
    d.kind = xp_wk_dialog;
    d.rect.left = sw / 2 - in.width / 2;
    d.rect.top = sh / 2 - in.height / 2;
    d.rect.right = d.rect.left + in.width;
    d.rect.bottom = d.rect.top + in.height + int(xp_get_attr(xp_attr_title_height));
    d.title = "";
    d.menu_bar = true;
    d.resizable = false;
    d.close_box = true;
    d.iconizable = false;
    d.hidden = false;
    d.on_top = true;
    d.callback = splash_event;
    // The window is known before its creation event draws into it.
    splash.window = -1;
    xp_id id = xp_win_create_def(d);
    if (id == xp_no_id) {
        image_release(splash.pic);
        return false;
    }
    // A click may already have closed it while it was being made.
    if (xp_win_valid(id)) splash.window = id;
    return true;
}

void splash_keep_above() {
    if (splash.window >= 0 && xp_win_valid(splash.window)) xp_vobj_raise(splash.window);
}

void splash_dismiss() {
    if (splash.window >= 0 && xp_win_valid(splash.window)) xp_vobj_destroy(splash.window);
    // Also covers a picture whose window is already gone or was never recorded.
    image_release(splash.pic);
    splash.window = -1;
}
