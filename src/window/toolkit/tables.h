// Inside the toolkit layer only: the tables behind the ids of xp.h.
//
// Windows and pixmaps are drawables: an RGB32 surface image with its tools,
// clip, pen position and font. A window's widget only copies the changed
// part of its surface to the screen; all drawing goes into the surface, so
// what a program reads back is what it drew, exactly.
#pragma once

#include <QFont>
#include <QImage>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "window/toolkit/xp.h"

class QWidget;
class QKeyEvent;
class QMenuBar;
class QScrollBar;
class QTimer;

namespace xp_detail {

class frame_widget;
class canvas_widget;

// What a window has beyond its surface.
struct window_rec {
    int kind = 1;
    xp_win_fn callback = nullptr;
    int32_t data = 0;
    xp_id parent = xp_no_id;
    frame_widget* frame = nullptr;     // the top-level (or, kind 7, child) widget
    canvas_widget* canvas = nullptr;   // the client area
    // Made when menus are first set: a QMenuBar loads the style's icons
    // (and with them every image format plugin), which a window without
    // menus, the default window above all, should not pay for at start-up.
    QMenuBar* menu_bar = nullptr;
    bool menu_room = false;            // the window may have a menu bar
    QScrollBar* bars[2] = {nullptr, nullptr};   // vertical, horizontal
    bool resizable = true;
    bool close_box = true;
    // Screen repaint still to ask Qt for (merged until the next pump).
    bool dirty = false;
    xp_rect dirty_rect;
    // Update event (4) still to deliver (merged until the next pump).
    bool invalid = false;
    bool update_posted = false;
    xp_rect invalid_rect;
    // Callbacks of this window running now; destruction waits for 0.
    int depth = 0;
    bool destroy_pending = false;
    // Client size last reported by a size event.
    int reported_w = -1, reported_h = -1;
    // The caret, drawn over the widget only.
    bool caret_on = false;
    QRect caret;
    // Pointer capture and the mouse as the callback last saw it.
    bool trapped = false;
    bool button_down = false;
    int mouse_x = 0, mouse_y = 0;
    xp_id palet = xp_no_id;
    // Scroll bar settings as the run-time gave them (vertical, horizontal).
    int32_t bar_min[2] = {0, 0}, bar_max[2] = {100, 100}, bar_prop[2] = {1, 1};
};

// Scrolls of one block upwards whose moves of the rows above the bottom
// two bands are put off (draw.cpp): those rows are stale until settled.
struct deferred_scroll {
    xp_rect r;                                // the block, clipped
    int lines = 0;                            // pixels per scroll
    int k = 0;                                // scrolls put off
    std::deque<std::vector<uint32_t>> strips; // the rows that moved into the stale part, oldest first
};

struct drawable {
    xp_id id = xp_no_id;
    // A window whose drawing went to the pixmap `follows` alone: the part
    // `behind_rect` of its surface still has to be copied from there
    // (xp_win_take_over). Done by find_drawable before the pixels are used.
    bool behind = false;
    xp_id follows = xp_no_id;
    xp_rect behind_rect;
    // Rows [stale_top, stale_bottom) hold old pixels until settle().
    int stale_top = 0, stale_bottom = 0;
    deferred_scroll deferred;
    QImage img;             // Format_RGB32, at least w x h
    // The surface is allocated but not filled yet: all of it stands for
    // `blank_color` (a new pixmap, a window's first surface). Filled by
    // find_drawable before the pixels are used, so a program that never
    // draws into its default window and backing pixmap does not touch
    // their megabytes. A clear of the whole surface only changes the colour.
    bool blank = false;
    uint32_t blank_color = 0xFFFFFFFFu;
    int w = 0, h = 0;       // the drawing area: a window's client size, a pixmap's size
    xp_ctools tools;
    bool has_clip = false;
    xp_rect clip;
    int pos_x = 0, pos_y = 0;
    xp_id font = xp_no_id;  // none: the default font
    std::unique_ptr<window_rec> win;   // windows only
    bool job = false;       // the page of a print job (print.cpp owns it)
    int dpi = 96;           // pixels per inch the drawable's fonts are sized for
};

struct toolkit_state {
    // One counter for every kind of id, so no id ever names two things.
    xp_id next_id = 1;
    std::unordered_map<xp_id, std::unique_ptr<drawable>> drawables;
    // Windows with screen repaints to ask for at the next pump.
    std::vector<xp_id> dirty_list;
};
extern toolkit_state tk;

inline xp_id new_id() { return tk.next_id++; }

// The drawable of an id, or nullptr (a freed or foreign id), without
// bringing a window's surface up to date: for what does not touch pixels.
inline drawable* peek_drawable(xp_id id) {
    auto it = tk.drawables.find(id);
    return it == tk.drawables.end() ? nullptr : it->second.get();
}
// Copies what a window still takes over from its pixmap.
void catch_up(drawable& d);
// Fills a blank surface with its colour.
void fill_blank(drawable& d);
// Makes the pixels of a blank surface or one behind its pixmap real.
inline void bring_up_to_date(drawable& d) {
    if (d.blank) fill_blank(d);
    if (d.behind) catch_up(d);
}
// The drawable of an id, or nullptr (a freed or foreign id), its pixels up
// to date.
inline drawable* find_drawable(xp_id id) {
    drawable* d = peek_drawable(id);
    if (d && (d->behind || d->blank)) bring_up_to_date(*d);
    return d;
}
// A window's drawable, or nullptr. What works on a window as such needs no
// pixels: a blank surface stays blank (pixels come through find_drawable).
inline drawable* find_window(xp_id id) {
    drawable* d = peek_drawable(id);
    if (!d || !d->win) return nullptr;
    if (d->behind) catch_up(*d);
    return d;
}

// Does the moves of put-off scrolls; before any use of the pixels that does
// not go through settle_rows for the rows it touches.
void settle(drawable& d);
inline void settle_rows(drawable& d, int y0, int y1) {
    if (y0 < d.stale_bottom && y1 > d.stale_top) settle(d);
}

// Notes that r of a drawable changed: a window repaints it on the screen at
// the next pump.
void mark_dirty(drawable& d, const xp_rect& r);
// Live fonts and palettes (fonts.cpp), for xp_test_handle_counts.
size_t live_fonts();
size_t live_palettes();
xp_rect intersect_rects(const xp_rect& a, const xp_rect& b);
// Asks Qt to repaint the changed parts of every window (before a pump).
void flush_dirty();
// Widgets and timers whose deletion waits until no Qt code is on the stack.
void delete_when_safe(QObject* o);
void run_safe_deletes();

// The QFont of a font id (the default font for none or a freed id).

const QFont& font_of(xp_id font);
const QFont& drawable_font(const drawable& d);

// A font's glyphs for the 256 Latin-1 characters (ok false: the font
// could not be read that way, and text goes through QPainter's layout).
struct glyph_mask {
    bool made = false;
    int left = 0, top = 0;     // of the mask, from the pen position on the baseline
    int width = 0, height = 0;
    std::vector<uint8_t> bits; // 1 where the glyph is inked, row by row
};
// Advances are looked up per character on first use: every one of the 256
// at once loads and hints each glyph, a few milliseconds per font that the
// start of every program paid for two or three characters.
struct text_glyphs {
    bool ok = false;
    int advance[256] = {};          // valid where `known`
    bool known[256] = {};
    int ascent = 0, descent = 0;
    glyph_mask masks[256];
};
// The drawable's font's glyphs, with the advances of `text`'s characters
// known.
const text_glyphs& drawable_glyphs(const drawable& d, std::string_view text);
// The inked pixels of one character, rendered once per font.
const glyph_mask& glyph_of(const drawable& d, unsigned char c);

// The key press whose character event a window's callback is handling now
// (null otherwise).
extern const QKeyEvent* key_in_delivery;

// A key press as Qt would give it for a key code (xp_key_* or a Latin-1
// character); nullptr for a code no key gives.
QKeyEvent* make_key_event(int key, bool shift, bool control);

// The client-area widget of a window (the parent of its child widgets).
QWidget* canvas_of(const drawable& d);
// Paints the visible child widgets of a window's client area (text edits,
// controls) over an image of its surface, as the screen shows them.
void render_children(const drawable& d, QImage& img);
// Lays a window's widgets out again (the menu bar, scroll bars and client
// area), then reports a changed client size as a size event (from Qt code:
// through the delivery point; else directly).
void layout_window(drawable& d);
void after_layout(xp_id id, bool from_qt);
// Hands an event from Qt code to a window's callback through the delivery
// point (other units' widgets: menus, controls).
void deliver_window_event(xp_id id, const xp_event& ev);

// The window under the given widget, for events.
drawable* window_of_widget(const QWidget* w);

// Grows a window's surface to at least w x h (new pixels white).
void grow_surface(drawable& d, int w, int h);

// Frame sizes as the window system reports them (0 on the offscreen platform).
struct frame_sizes {
    int left = 0, top = 0, right = 0, bottom = 0, scroll = 0;
};
frame_sizes current_frame_sizes();
// The window's menu bar, made now if it has none yet (menu_room).
void make_menu_bar(drawable& d);
// The height of a menu bar with one title (measured once per run).
int menu_bar_height();

QWidget* task_widget();

// Parts of xp_reset kept by the units that own the state.
void fonts_reset();
void textedit_reset();
void app_hooks_reset();
void print_reset();
void audio_reset();

// The caret blink phase (true: drawn).
bool caret_phase();
int caret_default_width();

// The test interface's scroll action `part` (xp_sc_*) on a scroll bar, as
// the user's would be; `alive` tells whether the bar still exists after the
// thumb moved (a handler may have destroyed it).
void test_scroll_action(QScrollBar* bar, int part, int32_t thumb, const std::function<bool()>& alive);

}  // namespace xp_detail
