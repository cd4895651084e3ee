// Windows: widgets over the surfaces, the one place where Qt's events become
// xp_event records for a window's callback, timers, the caret, scroll bars,
// pixmaps and the test interface.
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "window/toolkit/control_table.h"
#include "window/toolkit/qt_app.h"
#include "window/toolkit/keys.h"
#include "window/toolkit/modules.h"
#include "window/toolkit/scroll_bar.h"
#include "window/toolkit/tables.h"

namespace xp_detail {

void test_scroll_action(QScrollBar* bar, int part, int32_t thumb, const std::function<bool()>& alive) {
    switch (part) {
    case xp_sc_line_up: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case xp_sc_line_down: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case xp_sc_page_up: bar->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case xp_sc_page_down: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case xp_sc_thumb_track:
        bar->setSliderDown(true);
        bar->setSliderPosition(thumb);
        break;
    case xp_sc_thumb:
        if (!bar->isSliderDown()) bar->setSliderDown(true);
        bar->setSliderPosition(thumb);
        if (alive()) bar->setSliderDown(false);
        break;
    default: break;
    }
}

toolkit_state tk;
const QKeyEvent* key_in_delivery = nullptr;
}

using namespace xp_detail;

namespace {

// One pending timer: the window that gets its event and the Qt object behind it. The QTimer has no
// Qt parent, so whoever erases the record must also pass the pointer to delete_when_safe.
struct timer_rec {
    xp_id win = xp_no_id;
    QTimer* timer = nullptr;
};

// State that belongs to the window code as a whole rather than to one window: there is one blink
// phase, one trapping window and one deletion list for the process. xp_reset puts these back, but
// keeps the blink and trap_repeat timer objects for reuse.
struct window_state {
    std::unordered_map<xp_id, timer_rec> timers;
    // QPointer turns null when Qt deletes the object first, for example a child frame that went
    // with its parent, so an entry here can't lead to a second delete.
    std::vector<QPointer<QObject>> doomed;
    QTimer* blink = nullptr;
    // True while carets are drawn, false in the dark half of the blink.
    bool phase = true;
    QTimer* trap_repeat = nullptr;
    xp_id trapped = xp_no_id;
    bool last_quit_allowed = true;
};
window_state ws;

// A call posted to a widget: runs when the pump delivers it, as any Qt
// event would.
const QEvent::Type call_type = QEvent::Type(QEvent::registerEventType());
struct call_event : QEvent {
    std::function<void()> fn;
    explicit call_event(std::function<void()> f) : QEvent(call_type), fn(std::move(f)) {}
};

QRect to_q(const xp_rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

// The bounding box of both, so it may cover pixels in neither. An empty rectangle is not treated
// specially and would stretch the result towards its corner; the callers drop empty ones first.
xp_rect unite(const xp_rect& a, const xp_rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}
// The common part of both. Rectangles that don't overlap would give crossed edges, so that case is
// normalised to an all-zero rectangle.
xp_rect meet(const xp_rect& a, const xp_rect& b) {
    xp_rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
    return r.empty() ? xp_rect{} : r;
}

// Hands an event from Qt code to the window's callback through the
// delivery point; a destruction asked for meanwhile happens afterwards.
void destroy_now(xp_id id, bool direct);

void deliver_to(xp_id id, xp_event ev) {
    drawable* d = find_window(id);
    // Once destruction is pending the window gets no further ordinary events; the destroy event
    // itself bypasses this function.
    if (!d || d->win->destroy_pending) return;
    window_rec& w = *d->win;
    ev.win = id;
    // While depth is above zero, xp_vobj_destroy only sets destroy_pending. That keeps w valid
    // across the callback, and nested deliveries to the same window simply count higher.
    ++w.depth;
    deliver([&] { return w.callback(w.data, ev); });
    --w.depth;
    // The outermost delivery carries out the destruction. An inner one leaves it, since callbacks
    // further up the stack still use this window.
    if (w.depth == 0 && w.destroy_pending) destroy_now(id, false);
}

// The same from run-time code: no Qt code is below, so exceptions reach
// the caller.
void call_direct(xp_id id, xp_event ev) {
    drawable* d = find_window(id);
    if (!d || d->win->destroy_pending) return;
    window_rec& w = *d->win;
    ev.win = id;
    // A guard rather than plain statements, because the callback may throw here and the depth must
    // drop and a pending destruction must run on that path too. It destroys with direct = false,
    // so the destroy event goes through deliver even when an exception is unwinding.
    struct depth_guard {
        xp_id id;
        window_rec& w;
        ~depth_guard() {
            if (--w.depth == 0 && w.destroy_pending) destroy_now(id, false);
        }
    } g{id, w};
    ++w.depth;
    w.callback(w.data, ev);
}

// Qt owns the event once it is posted, frees it after delivery, and drops it if the receiver is
// deleted first. The closures passed in hold window ids, not pointers, and look the window up
// again when they run, as it may be gone by then.
void post_call(QObject* to, std::function<void()> fn) {
    ensure_app();
    QCoreApplication::postEvent(to, new call_event(std::move(fn)));
}

// Maps a Qt key to the program's code, with 0 meaning no event. Named keys are tested first, so
// Return, Backspace, Tab and Escape give fixed codes whatever text the platform attaches to them.
int key_code(const QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Up: return xp_key_up;
    case Qt::Key_Down: return xp_key_down;
    case Qt::Key_Right: return xp_key_right;
    case Qt::Key_Left: return xp_key_left;
    case Qt::Key_PageUp: return xp_key_page_up;
    case Qt::Key_PageDown: return xp_key_page_down;
    case Qt::Key_Home: return xp_key_home;
    case Qt::Key_End: return xp_key_end;
    case Qt::Key_Insert: return xp_key_insert;
    case Qt::Key_Delete: return xp_key_delete;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Escape: return 27;
    case Qt::Key_F11: return xp_key_f11;
    case Qt::Key_F12: return xp_key_f12;
    default: break;
    }
    // Relies on the codes for F2 to F9 being consecutive in both numberings: F5 gives xp_key_f2 +
    // 3.
    if (e->key() >= Qt::Key_F2 && e->key() <= Qt::Key_F9) return xp_key_f2 + (e->key() - Qt::Key_F2);
    const QString t = e->text();
    if (!t.isEmpty()) {
        // Only the first UTF-16 unit counts. An e with an acute accent is 233 and passes, while a
        // Greek alpha is 945 and is dropped.
        const char16_t c = t.at(0).unicode();
        if (c > 0 && c < 256) return c;
        return 0;  // nothing a Latin-1 program can take
    }
    // Control letters where the platform gives no text.
    if ((e->modifiers() & Qt::ControlModifier) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z)
        return 1 + (e->key() - Qt::Key_A);
    return 0;
}

// The numbering the callbacks see: 0 left, 1 right, 2 middle. The -1 for anything else makes
// mouse() ignore presses and releases of extra buttons.
int button_of(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return 0;
    case Qt::RightButton: return 1;
    case Qt::MiddleButton: return 2;
    default: return -1;
    }
}

}  // namespace

// --- widgets -----------------------------------------------------------------

namespace xp_detail {

class canvas_widget : public QWidget {
  public:
    xp_id id;
    canvas_widget(xp_id i, QWidget* parent) : QWidget(parent), id(i) {
        // Painting copies the surface over the exposed area, so Qt need not clear it first, which
        // would flicker.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::StrongFocus);
        // Without tracking, Qt reports moves only while a button is held.
        setMouseTracking(true);
    }

  protected:
    bool event(QEvent* e) override {
        if (e->type() == call_type) {
            static_cast<call_event*>(e)->fn();
            return true;
        }
        return QWidget::event(e);
    }
    bool focusNextPrevChild(bool) override { return false; }  // Tab is a key for the program

    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        drawable* d = peek_drawable(id);
        if (!d || !d->win) {
            p.fillRect(e->rect(), Qt::white);
            return;
        }
        // Nobody sees the headless screen (screenshots and reads take the
        // surface), so a repaint there leaves the surface as it is; a
        // text run's put-off scrolls and the drawing still to take over
        // from the pixmap then wait for the next read.
        const QRect r = e->rect() & QRect(0, 0, d->w, d->h);
        if (!r.isEmpty() && !xp_headless()) {
            bring_up_to_date(*d);
            settle_rows(*d, r.top(), r.bottom() + 1);
            p.drawImage(r.topLeft(), d->img, r);
        }
        window_rec& w = *d->win;
        if (w.caret_on && caret_phase() && w.caret.intersects(e->rect())) {
            p.setCompositionMode(QPainter::RasterOp_NotDestination);
            p.fillRect(w.caret, Qt::black);
        }
    }

    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_F1 && translated_key(e) < 0) {
            xp_event ev;
            ev.kind = xp_e_help;
            deliver_to(id, ev);
            return;
        }
        const int t = translated_key(e);
        const int k = t >= 0 ? t : key_code(e);
        if (k == 0) return;
        xp_event ev;
        ev.kind = xp_e_char;
        ev.y = k;
        ev.shift = e->modifiers() & Qt::ShiftModifier;
        ev.control = e->modifiers() & Qt::ControlModifier;
        // A text edit handed this key gets the press itself, not one made
        // again from the code (translated codes name other keys).
        const QKeyEvent* outer = key_in_delivery;
        key_in_delivery = e;
        deliver_to(id, ev);
        key_in_delivery = outer;
    }

    // The common path for the four mouse handlers. It records position and button state in the
    // window before delivering, because the repeat timer of xp_win_trap_pointer replays them
    // later.
    void mouse(QMouseEvent* e, int kind) {
        const int b = button_of(e->button());
        // A move carries no button of its own, so -1 is accepted for it and reported as button 0
        // below.
        if (kind != xp_e_mouse_move && b < 0) return;
        const QPoint p = e->position().toPoint();
        if (drawable* d = find_window(id)) {
            window_rec& w = *d->win;
            w.mouse_x = p.x();
            w.mouse_y = p.y();
            if (kind == xp_e_mouse_down || kind == xp_e_mouse_dbl) w.button_down = true;
            if (kind == xp_e_mouse_up) w.button_down = false;
        }
        xp_event ev;
        ev.kind = kind;
        ev.x = p.x();
        ev.y = p.y();
        ev.button = b < 0 ? 0 : b;
        ev.shift = e->modifiers() & Qt::ShiftModifier;
        ev.control = e->modifiers() & Qt::ControlModifier;
        deliver_to(id, ev);
    }
    void mousePressEvent(QMouseEvent* e) override { mouse(e, xp_e_mouse_down); }
    void mouseReleaseEvent(QMouseEvent* e) override { mouse(e, xp_e_mouse_up); }
    void mouseMoveEvent(QMouseEvent* e) override { mouse(e, xp_e_mouse_move); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { mouse(e, xp_e_mouse_dbl); }

    // Windows inside another window have the focus as widgets do; top-level
    // windows as windows (frame_widget).
    void focusInEvent(QFocusEvent*) override { child_focus(true); }
    void focusOutEvent(QFocusEvent*) override { child_focus(false); }
    void child_focus(bool active) {
        drawable* d = find_window(id);
        // The other kinds report focus from frame_widget::changeEvent; without this test they
        // would get a second event when the canvas gains focus inside an active window.
        if (!d || d->win->kind != xp_wk_plain) return;
        xp_event ev;
        ev.kind = xp_e_focus;
        ev.active = active;
        deliver_to(id, ev);
    }
};

void layout_window(drawable& d);
void after_layout(xp_id id, bool from_qt);

// The outer widget of a window, holding the canvas, menu bar and scroll bars. It handles what
// concerns the window as a whole: closing, resizing and activation.
class frame_widget : public QWidget {
  public:
    xp_id id;
    frame_widget(xp_id i, QWidget* parent, Qt::WindowFlags f) : QWidget(parent, f), id(i) {}

  protected:
    bool event(QEvent* e) override {
        if (e->type() == call_type) {
            static_cast<call_event*>(e)->fn();
            return true;
        }
        return QWidget::event(e);
    }
    void closeEvent(QCloseEvent* e) override {
        // Qt must not close the window by itself. The program gets a close event and decides; the
        // window stays until it calls xp_vobj_destroy.
        e->ignore();
        drawable* d = find_window(id);
        if (!d || !d->win->close_box) return;
        xp_event ev;
        ev.kind = xp_e_close;
        deliver_to(id, ev);
    }
    void resizeEvent(QResizeEvent*) override {
        if (drawable* d = find_window(id)) {
            layout_window(*d);
            after_layout(id, true);
        }
    }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        // For plain windows, which are not top-level, activation of the surrounding window is not
        // their own focus change.
        if (e->type() != QEvent::ActivationChange || !isWindow()) return;
        xp_event ev;
        ev.kind = xp_e_focus;
        ev.active = isActiveWindow();
        deliver_to(id, ev);
    }
};

QWidget* canvas_of(const drawable& d) { return d.win ? d.win->canvas : nullptr; }

void render_children(const drawable& d, QImage& img) {
    QWidget* canvas = canvas_of(d);
    if (!canvas) return;
    QPainter p(&img);
    for (QObject* o : canvas->children()) {
        auto* c = qobject_cast<QWidget*>(o);
        if (!c || !c->isVisibleTo(canvas)) continue;
        c->render(&p, c->pos(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
}
void deliver_window_event(xp_id id, const xp_event& ev) { deliver_to(id, ev); }
QWidget* control_parent(xp_id win) {
    drawable* d = find_window(win);
    return d ? d->win->canvas : nullptr;
}
int key_code_of(const QKeyEvent* e) { return key_code(e); }

// Climbs from a widget to the nearest enclosing window. A scroll bar or menu bar resolves through
// its frame, and a window nested in another's canvas is found before the outer one.
drawable* window_of_widget(const QWidget* w) {
    for (; w; w = w->parentWidget()) {
        if (auto* c = dynamic_cast<const canvas_widget*>(w)) return find_window(c->id);
        if (auto* f = dynamic_cast<const frame_widget*>(w)) return find_window(f->id);
    }
    return nullptr;
}

void grow_surface(drawable& d, int w, int h) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (!d.img.isNull() && d.img.width() >= w && d.img.height() >= h) return;
    if (d.img.isNull()) {
        // The first surface: white, filled when first used.
        d.img = QImage(w, h, QImage::Format_RGB32);
        d.blank = true;
        d.blank_color = 0xFFFFFFFFu;
        return;
    }
    if (d.blank) fill_blank(d);
    settle(d);
    QImage n(std::max(w, d.img.width()), std::max(h, d.img.height()), QImage::Format_RGB32);
    n.fill(0xFFFFFFFFu);
    if (!d.img.isNull()) {
        QPainter p(&n);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, d.img);
    }
    d.img = std::move(n);
}

int scroll_extent() { return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent); }

void layout_window(drawable& d) {
    window_rec& w = *d.win;
    const int W = w.frame->width(), H = w.frame->height();
    int mh = 0;
    if (w.menu_bar) {
        if (!w.menu_bar->actions().isEmpty()) {
            mh = w.menu_bar->sizeHint().height();
            w.menu_bar->setGeometry(0, 0, W, mh);
            w.menu_bar->show();
        } else {
            w.menu_bar->hide();
        }
    }
    const int sw = scroll_extent();
    const int vw = w.bars[0] ? sw : 0, hh = w.bars[1] ? sw : 0;
    const int cw = std::max(0, W - vw), ch = std::max(0, H - mh - hh);
    w.canvas->setGeometry(0, mh, cw, ch);
    if (w.bars[0]) w.bars[0]->setGeometry(cw, mh, vw, ch);
    if (w.bars[1]) w.bars[1]->setGeometry(0, mh + ch, cw, hh);
    grow_surface(d, cw, ch);
    if ((cw > d.w || ch > d.h) && !(d.blank && d.blank_color == 0xFFFFFFFFu)) {
        // Pixels coming back into view start white, as a new window does.
        if (d.blank) fill_blank(d);
        settle(d);
        QPainter p(&d.img);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        if (cw > d.w) p.fillRect(QRect(d.w, 0, cw - d.w, std::max(ch, d.h)), Qt::white);
        if (ch > d.h) p.fillRect(QRect(0, d.h, cw, ch - d.h), Qt::white);
    }
    d.w = cw;
    d.h = ch;
}

// A size event when the client size changed since the last one, and the
// whole client area to repaint.
void after_layout(xp_id id, bool from_qt) {
    drawable* d = find_window(id);
    if (!d) return;
    window_rec& w = *d->win;
    // Several paths can reach here for one change, such as a move followed by Qt's own resize
    // event. Comparing with the last reported size makes the repeat do nothing. The new size is
    // stored before the callback runs, so a nested call does not report it again.
    if (w.reported_w == d->w && w.reported_h == d->h) return;
    w.reported_w = d->w;
    w.reported_h = d->h;
    xp_event ev;
    ev.kind = xp_e_size;
    ev.width = d->w;
    ev.height = d->h;
    ev.x = d->w;
    ev.y = d->h;
    if (from_qt) deliver_to(id, ev);
    else call_direct(id, ev);
    // The callback may have destroyed the window, hence the new lookup.
    if (find_window(id)) xp_dwin_invalidate_rect(id, nullptr);
}

xp_rect intersect_rects(const xp_rect& a, const xp_rect& b) {
    xp_rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
    if (r.empty()) r = {0, 0, 0, 0};
    return r;
}

// Collects drawing into one bounding rectangle per window, to be passed to Qt by flush_dirty.
// Pixmaps have no win and are skipped, as nothing shows them.
void mark_dirty(drawable& d, const xp_rect& r) {
    if (!d.win || r.empty()) return;
    window_rec& w = *d.win;
    // The flag keeps an id in dirty_list once, however often the window is drawn to.
    if (!w.dirty) {
        w.dirty = true;
        w.dirty_rect = r;
        tk.dirty_list.push_back(d.id);
    } else {
        w.dirty_rect = unite(w.dirty_rect, r);
    }
}

void fill_blank(drawable& d) {
    d.blank = false;
    d.img.fill(d.blank_color);
}

void catch_up(drawable& d) {
    d.behind = false;
    drawable* p = peek_drawable(d.follows);
    if (!p || p->win) return;
    if (d.blank) fill_blank(d);
    if (p->blank) fill_blank(*p);
    const xp_rect r = intersect_rects(intersect_rects(d.behind_rect, {0, 0, d.img.width(), d.img.height()}),
                                      {0, 0, p->img.width(), p->img.height()});
    if (r.empty()) return;
    settle_rows(*p, r.top, r.bottom);
    settle_rows(d, r.top, r.bottom);
    if (!d.img.isDetached()) d.img.detach();
    const size_t bytes = size_t(r.width()) * 4;
    const uchar* from = p->img.constBits();
    uchar* to = d.img.bits();
    const qsizetype fb = p->img.bytesPerLine(), tb = d.img.bytesPerLine();
    for (int y = r.top; y < r.bottom; ++y)
        std::memcpy(to + y * tb + r.left * 4, from + y * fb + r.left * 4, bytes);
}

void flush_dirty() {
    if (tk.dirty_list.empty()) return;
    std::vector<xp_id> ids;
    ids.swap(tk.dirty_list);
    for (xp_id id : ids) {
        // Asking for a repaint needs no pixels; the paint takes them.
        drawable* d = peek_drawable(id);
        if (!d || !d->win) continue;
        d->win->dirty = false;
        d->win->canvas->update(to_q(d->win->dirty_rect));
    }
}

// For objects that may have a method of their own further up the stack, such as a timer whose
// timeout signal is running. They are deleted by run_safe_deletes once no delivery is in progress.
void delete_when_safe(QObject* o) {
    if (o) ws.doomed.emplace_back(o);
}

void run_safe_deletes() {
    // Inside a delivery, Qt code of a doomed object may still be on the stack, so the list waits
    // for a later call.
    if (delivery.depth > 0 || ws.doomed.empty()) return;
    std::vector<QPointer<QObject>> v;
    // Swapped out first, so anything added while destructors run goes into a fresh list and does
    // not disturb the loop.
    v.swap(ws.doomed);
    for (auto& p : v) delete p.data();
}

frame_sizes current_frame_sizes() {
    frame_sizes f;
    ensure_app();
    // What the window manager gave a shown window is the best guess for
    // the next one; offscreen windows have no frame.
    for (auto& [id, d] : tk.drawables) {
        if (!d->win || d->win->kind == xp_wk_plain || !d->win->frame->isVisible()) continue;
        const QRect g = d->win->frame->geometry(), fg = d->win->frame->frameGeometry();
        if (g == fg) continue;
        f.left = g.left() - fg.left();
        f.top = g.top() - fg.top();
        f.right = fg.right() - g.right();
        f.bottom = fg.bottom() - g.bottom();
        break;
    }
    f.scroll = scroll_extent();
    return f;
}

void make_menu_bar(drawable& d) {
    if (!d.win->menu_bar) d.win->menu_bar = new QMenuBar(d.win->frame);
}

int menu_bar_height() {
    ensure_app();
    static int menu_height = -1;  // the style does not change during a run
    if (menu_height < 0) {
        QMenuBar probe;
        probe.addAction(QStringLiteral("File"));
        menu_height = probe.sizeHint().height();
    }
    return menu_height;
}

bool caret_phase() { return ws.phase; }

int caret_default_width() {
    ensure_app();
    return std::max(1, QApplication::style()->pixelMetric(QStyle::PM_TextCursorWidth));
}

}  // namespace xp_detail

// --- windows -----------------------------------------------------------------

namespace {

// Gives a window an outer rectangle and lays out its inside. For a plain window the rectangle is
// relative to the parent's canvas and has no borders. For others the borders are taken off, as
// Qt's geometry excludes them: 408 by 330 at (0, 0) with borders 4, 26, 4, 4 becomes 400 by 300 at
// (4, 26).
void place(drawable& d, const xp_rect& outer) {
    window_rec& w = *d.win;
    if (w.kind == xp_wk_plain) {
        w.frame->setGeometry(outer.left, outer.top, std::max(1, outer.width()), std::max(1, outer.height()));
    } else {
        const frame_sizes f = current_frame_sizes();
        const int cw = std::max(1, outer.width() - f.left - f.right);
        const int ch = std::max(1, outer.height() - f.top - f.bottom);
        if (!w.resizable) {
            // A window of fixed size has equal minimum and maximum sizes, which would hold
            // setGeometry to the old size. The limits are lifted for the change and set again
            // after it.
            w.frame->setMinimumSize(0, 0);
            w.frame->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }
        w.frame->setGeometry(outer.left + f.left, outer.top + f.top, cw, ch);
        if (!w.resizable) w.frame->setFixedSize(cw, ch);
    }
    layout_window(d);
}

void stop_timers_of(xp_id win) {
    for (auto it = ws.timers.begin(); it != ws.timers.end();) {
        if (it->second.win == win) {
            it->second.timer->stop();
            // The timer may be the one whose timeout led to this destruction, so it is stopped now
            // and deleted later.
            delete_when_safe(it->second.timer);
            it = ws.timers.erase(it);
        } else {
            ++it;
        }
    }
}

void update_blink();

// Takes a window down in a fixed order: windows that have it as parent, its destroy event, then
// its timers, pointer trap, widgets and table entry. With direct set, the callback is called
// straight and may throw to the caller; otherwise it goes through deliver. Callers make sure its
// depth is zero.
void destroy_now(xp_id id, bool direct) {
    drawable* d = find_window(id);
    if (!d) return;
    window_rec& w = *d->win;
    // Windows inside this one, and dialogs kept above it, go first.
    std::vector<xp_id> children;
    for (auto& [cid, c] : tk.drawables)
        if (c->win && c->win->parent == id) children.push_back(cid);
    for (xp_id c : children) {
        drawable* cd = find_window(c);
        if (!cd) continue;
        // This child has a callback running further up the stack. It is marked, and its own
        // outermost delivery destroys it when that callback returns.
        if (cd->win->depth > 0) {
            cd->win->destroy_pending = true;
            // Its widgets are Qt children of ours: keep them alive.
            cd->win->frame->setParent(nullptr);
            cd->win->frame->hide();
        } else {
            destroy_now(c, direct);
        }
    }
    // The children's callbacks may already have destroyed this window; w must not be touched
    // before this lookup succeeds.
    d = find_window(id);
    if (!d) return;
    w.destroy_pending = true;  // no more events after this one
    xp_event ev;
    ev.kind = xp_e_destroy;
    ev.win = id;
    {
        // Keeps depth above zero during the destroy event, so a callback that destroys its own
        // window again only sets the flag that is already set.
        ++w.depth;
        struct guard {
            window_rec& w;
            ~guard() { --w.depth; }
        } g{w};
        if (direct) w.callback(w.data, ev);
        else deliver([&] { return w.callback(w.data, ev); });
    }
    d = find_window(id);
    if (!d) return;
    stop_timers_of(id);
    if (ws.trapped == id) xp_win_trap_pointer(xp_no_id);
    w.frame->hide();
    delete_when_safe(w.frame);
    // Frees the drawable and with it w, so nothing below may use either. The widgets live on in
    // the deletion list.
    tk.drawables.erase(id);
    // Run after the erase so that a caret in the destroyed window no longer keeps the blink timer
    // going.
    update_blink();
}

}  // namespace

xp_id xp_win_create_def(const xp_win_desc& desc) {
    ensure_app();
    if (!desc.callback) return xp_no_id;
    const int kind = desc.kind;
    if (kind != xp_wk_document && kind != xp_wk_dialog && kind != xp_wk_top && kind != xp_wk_plain)
        return xp_no_id;
    drawable* parent = desc.parent == xp_no_id ? nullptr : find_window(desc.parent);
    if (desc.parent != xp_no_id && !parent) return xp_no_id;
    if (kind == xp_wk_plain && !parent) return xp_no_id;

    const xp_id id = new_id();
    auto d = std::make_unique<drawable>();
    d->id = id;
    d->win = std::make_unique<window_rec>();
    window_rec& w = *d->win;
    w.kind = kind;
    w.callback = desc.callback;
    w.data = desc.data;
    w.parent = parent ? desc.parent : xp_no_id;
    w.resizable = desc.resizable;
    w.close_box = desc.close_box;

    QWidget* pw = nullptr;
    Qt::WindowFlags flags;
    if (kind == xp_wk_plain) {
        pw = parent->win->canvas;
        flags = Qt::Widget;
    } else {
        flags = (kind == xp_wk_dialog ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
        if (desc.close_box) flags |= Qt::WindowCloseButtonHint;
        if (desc.iconizable) flags |= Qt::WindowMinimizeButtonHint;
        if (desc.resizable) flags |= Qt::WindowMaximizeButtonHint;
        if (desc.on_top) flags |= Qt::WindowStaysOnTopHint;
        if (kind == xp_wk_dialog) pw = parent ? parent->win->frame : task_widget();
    }
    w.frame = new frame_widget(id, pw, flags);
    w.frame->setAttribute(Qt::WA_DeleteOnClose, false);
    w.frame->setWindowTitle(to_qstring(desc.title));
    w.canvas = new canvas_widget(id, w.frame);
    w.menu_room = desc.menu_bar && kind != xp_wk_plain;
    if (desc.vscroll) w.bars[0] = new scroll_bar(Qt::Vertical, w.frame);
    if (desc.hscroll) w.bars[1] = new scroll_bar(Qt::Horizontal, w.frame);
    for (int which = 0; which < 2; ++which) {
        QScrollBar* bar = w.bars[which];
        if (!bar) continue;
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setRange(0, 99);
        bar->setPageStep(1);
        const int kind_ev = which == 0 ? xp_e_vscroll : xp_e_hscroll;
        QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [id, bar, kind_ev](int action) {
            int part = 0;
            switch (action) {
            case QAbstractSlider::SliderSingleStepSub: part = xp_sc_line_up; break;
            case QAbstractSlider::SliderSingleStepAdd: part = xp_sc_line_down; break;
            case QAbstractSlider::SliderPageStepSub: part = xp_sc_page_up; break;
            case QAbstractSlider::SliderPageStepAdd: part = xp_sc_page_down; break;
            case QAbstractSlider::SliderMove: part = xp_sc_thumb_track; break;
            default: return;
            }
            xp_event ev;
            ev.kind = kind_ev;
            ev.scroll_part = part;
            ev.thumb = bar->sliderPosition();
            deliver_to(id, ev);
        });
        QObject::connect(bar, &QAbstractSlider::sliderReleased, bar, [id, bar, kind_ev] {
            xp_event ev;
            ev.kind = kind_ev;
            ev.scroll_part = xp_sc_thumb;
            ev.thumb = bar->sliderPosition();
            deliver_to(id, ev);
        });
    }
    drawable& dr = *d;
    tk.drawables.emplace(id, std::move(d));
    place(dr, desc.rect);

    xp_event ev;
    ev.kind = xp_e_create;
    call_direct(id, ev);
    if (!find_window(id)) return xp_no_id;
    after_layout(id, false);
    if (!find_window(id)) return xp_no_id;
    if (!desc.hidden) xp_vobj_set_visible(id, true);
    return find_window(id) ? id : xp_no_id;
}

void xp_vobj_destroy(xp_id id) {
    if (drawable* d = peek_drawable(id); d && !d->win) {
        xp_pmap_destroy(id);
        return;
    }
    drawable* d = find_window(id);
    if (!d) return;
    if (d->win->depth > 0) {
        d->win->destroy_pending = true;
        return;
    }
    destroy_now(id, true);
}

bool xp_win_valid(xp_id win) {
    drawable* d = peek_drawable(win);
    return d && d->win;
}

void xp_win_take_over(xp_id win, xp_id pmap, const xp_rect& r) {
    drawable* w = peek_drawable(win);
    drawable* p = peek_drawable(pmap);
    if (!w || !w->win || !p || p->win) return;
    if (w->behind && w->follows != pmap) catch_up(*w);
    const xp_rect pc = p->has_clip ? intersect_rects(p->clip, {0, 0, p->w, p->h}) : xp_rect{0, 0, p->w, p->h};
    const xp_rect c = intersect_rects(intersect_rects(r, pc), {0, 0, w->w, w->h});
    if (c.empty()) return;
    w->behind_rect = w->behind ? unite(w->behind_rect, c) : c;
    w->follows = pmap;
    w->behind = true;
    mark_dirty(*w, c);
}

xp_rect xp_vobj_get_client_rect(xp_id win) {
    drawable* d = find_window(win);
    return d ? xp_rect{0, 0, d->w, d->h} : xp_rect{};
}

xp_rect xp_vobj_get_outer_rect(xp_id win) {
    drawable* d = find_window(win);
    if (!d) return {};
    const QRect g = d->win->frame->geometry();
    xp_rect r = rect_of(g);
    if (d->win->kind == xp_wk_plain) return r;
    const frame_sizes f = current_frame_sizes();
    return {r.left - f.left, r.top - f.top, r.right + f.right, r.bottom + f.bottom};
}

void xp_vobj_move(xp_id win, const xp_rect& outer) {
    drawable* d = find_window(win);
    if (!d) return;
    place(*d, outer);
    after_layout(win, false);
}

void xp_vobj_set_title(xp_id win, const std::string& title) {
    if (drawable* d = find_window(win)) d->win->frame->setWindowTitle(to_qstring(title));
}

std::string xp_vobj_get_title(xp_id win) {
    drawable* d = find_window(win);
    return d ? from_qstring(d->win->frame->windowTitle()) : std::string();
}

void xp_vobj_set_visible(xp_id win, bool visible) {
    drawable* d = find_window(win);
    if (!d) return;
    ensure_app();
    window_rec& w = *d->win;
    if (visible == w.frame->isVisible()) return;
    if (visible) {
        w.frame->show();
        xp_dwin_invalidate_rect(win, nullptr);
    } else {
        // A hidden window can't keep the mouse grabbed, so the trap ends before it disappears.
        if (ws.trapped == win) xp_win_trap_pointer(xp_no_id);
        w.frame->hide();
    }
}

bool xp_vobj_is_visible(xp_id win) {
    drawable* d = find_window(win);
    return d && d->win->frame->isVisible();
}

void xp_vobj_raise(xp_id win) {
    if (drawable* d = find_window(win)) {
        ensure_app();
        d->win->frame->raise();
    }
}

void xp_scr_set_focus_vobj(xp_id win) {
    drawable* d = find_window(win);
    if (!d) return;
    ensure_app();
    // Keyboard input goes to the active top-level window, so that has to be activated as well as
    // giving the canvas focus inside it. Plain windows live in a window of their own parent.
    if (d->win->kind != xp_wk_plain) d->win->frame->activateWindow();
    d->win->canvas->setFocus(Qt::OtherFocusReason);
}

xp_id xp_scr_get_focus_vobj() {
    ensure_app();
    // The widget with the focus is the more precise answer, as it can be a window nested in
    // another. The active window serves when no widget of it has the focus.
    if (drawable* d = window_of_widget(QApplication::focusWidget())) return d->id;
    if (drawable* d = window_of_widget(QApplication::activeWindow())) return d->id;
    return xp_no_id;
}

int32_t xp_vobj_get_data(xp_id win) {
    drawable* d = find_window(win);
    return d ? d->win->data : 0;
}

void xp_vobj_set_palet(xp_id win, xp_id palet) {
    if (drawable* d = find_window(win)) d->win->palet = palet;
}

xp_id xp_vobj_get_palet(xp_id win) {
    drawable* d = find_window(win);
    return d ? d->win->palet : xp_no_id;
}

// Sends mouse input to one window until another call. The previous trap is always released first,
// so at most one window holds it; an id that is no window, such as xp_no_id, just ends the trap.
void xp_win_trap_pointer(xp_id win) {
    ensure_app();
    if (drawable* old = find_window(ws.trapped)) {
        old->win->trapped = false;
        // The old window may have been trapped while hidden and so never have grabbed the mouse.
        if (QWidget::mouseGrabber() == old->win->canvas) old->win->canvas->releaseMouse();
    }
    ws.trapped = xp_no_id;
    if (ws.trap_repeat) ws.trap_repeat->stop();
    drawable* d = find_window(win);
    if (!d) return;
    d->win->trapped = true;
    ws.trapped = win;
    if (d->win->canvas->isVisible()) d->win->canvas->grabMouse();
    // The repeat timer is made once and kept. It reads ws.trapped on each tick, so the same object
    // serves whichever window is trapped next.
    if (!ws.trap_repeat) {
        ws.trap_repeat = new QTimer;
        ws.trap_repeat->setInterval(200);
        QObject::connect(ws.trap_repeat, &QTimer::timeout, [] {
            // A held button over a trapping window: the last move again,
            // so a control being dragged keeps scrolling.
            drawable* t = find_window(ws.trapped);
            // Between press and release, the last position is sent again five times a second even
            // though the mouse rests.
            if (!t || !t->win->button_down) return;
            xp_event ev;
            ev.kind = xp_e_mouse_move;
            ev.x = t->win->mouse_x;
            ev.y = t->win->mouse_y;
            deliver_to(t->id, ev);
        });
    }
    ws.trap_repeat->start();
}

void xp_win_iconize(xp_id win, bool iconic) {
    drawable* d = find_window(win);
    if (!d || d->win->kind == xp_wk_plain) return;
    ensure_app();
    if (iconic) d->win->frame->showMinimized();
    else d->win->frame->showNormal();
}

bool xp_win_is_iconic(xp_id win) {
    drawable* d = find_window(win);
    return d && d->win->frame->isMinimized();
}

void xp_win_set_close_box(xp_id win, bool enabled) {
    drawable* d = find_window(win);
    if (!d) return;
    // Recorded for plain windows too; for others frame_widget::closeEvent checks it, so a close
    // request from elsewhere than the button is also ignored when the box is off.
    d->win->close_box = enabled;
    if (d->win->kind == xp_wk_plain) return;
    ensure_app();
    const bool shown = d->win->frame->isVisible();
    d->win->frame->setWindowFlag(Qt::WindowCloseButtonHint, enabled);
    if (shown) d->win->frame->show();  // changing flags hides a window
}

void xp_win_set_cursor(xp_id win, int shape) {
    drawable* d = find_window(win);
    if (!d) return;
    ensure_app();
    Qt::CursorShape s = Qt::ArrowCursor;
    if (shape == 1) s = Qt::WaitCursor;
    else if (shape == 2) s = Qt::CrossCursor;
    else if (shape == 3) s = Qt::IBeamCursor;
    d->win->canvas->setCursor(s);
}

// --- scroll bars -------------------------------------------------------------

namespace {

// Finds a bar, with which 0 for vertical and 1 for horizontal, or null for an unknown window, a
// bad index or a window without that bar. When wr is given, it is filled in for any known window,
// so callers test the returned bar first.
QScrollBar* bar_of(xp_id win, int which, window_rec** wr = nullptr) {
    drawable* d = find_window(win);
    if (!d || which < 0 || which > 1) return nullptr;
    if (wr) *wr = d->win.get();
    return d->win->bars[which];
}

// The Qt bar's range runs over the thumb's first position.
void apply_bar(window_rec& w, int which) {
    QScrollBar* bar = w.bars[which];
    const int32_t mn = w.bar_min[which], mx = w.bar_max[which], pr = std::max(0, w.bar_prop[which]);
    // Blocked signals keep changes made by the program from coming back to it as scroll events.
    const QSignalBlocker b(bar);
    // The difference is taken in 64 bits, since the full 32-bit range would overflow. Passing this
    // test also ensures that mx - pr is not below mn. Otherwise the bar gets the plain range, with
    // its ends put in order.
    if (mx > mn && (long long)mx - mn >= pr) {
        bar->setRange(mn, int(mx - pr));
        bar->setPageStep(std::max(1, pr));
    } else {
        bar->setRange(std::min(mn, mx), std::max(mn, mx));
        bar->setPageStep(1);
    }
}

}  // namespace

void xp_win_set_scroll_range(xp_id win, int which, int32_t min, int32_t max) {
    window_rec* w = nullptr;
    if (!bar_of(win, which, &w)) return;
    w->bar_min[which] = min;
    w->bar_max[which] = max;
    apply_bar(*w, which);
}

void xp_win_set_scroll_proportion(xp_id win, int which, int32_t proportion) {
    window_rec* w = nullptr;
    if (!bar_of(win, which, &w)) return;
    w->bar_prop[which] = proportion;
    apply_bar(*w, which);
}

void xp_win_set_scroll_steps(xp_id win, int which, int32_t single, int32_t page) {
    auto* bar = static_cast<scroll_bar*>(bar_of(win, which));
    if (!bar) return;
    bar->setSingleStep(std::max(1, single));
    bar->page = page;
}

void xp_win_set_scroll_pos(xp_id win, int which, int32_t pos) {
    QScrollBar* bar = bar_of(win, which);
    if (!bar) return;
    const QSignalBlocker b(bar);
    bar->setValue(pos);  // Qt clamps into the range
}

int32_t xp_win_get_scroll_pos(xp_id win, int which) {
    QScrollBar* bar = bar_of(win, which);
    // sliderPosition follows a drag and agrees with the thumb value in events; value may still be
    // the old one while a scroll event is being handled.
    return bar ? bar->sliderPosition() : 0;
}

void xp_task_set_title(const std::string& title) {
    ensure_app();
    if (QWidget* t = task_widget()) t->setWindowTitle(to_qstring(title));
}

std::string xp_task_get_title() {
    ensure_app();
    QWidget* t = task_widget();
    return t ? from_qstring(t->windowTitle()) : std::string();
}

// --- update events -----------------------------------------------------------

namespace {

// Runs from the posted call and sends one update event for everything invalidated since the last.
// During the callback the clip is set to the update rectangle, so drawing can't go outside it;
// afterwards the clip is put back and the area is marked for the screen.
void deliver_update(xp_id id) {
    drawable* d = find_window(id);
    if (!d) return;
    window_rec& w = *d->win;
    // Cleared before the callback, as invalid is below, so an invalidation made while drawing
    // posts a new update instead of being lost.
    w.update_posted = false;
    if (!w.invalid) return;
    // The window may have shrunk since the area was recorded.
    const xp_rect r = meet(w.invalid_rect, {0, 0, d->w, d->h});
    w.invalid = false;
    if (r.empty()) return;
    const bool had_clip = d->has_clip;
    const xp_rect old_clip = d->clip;
    d->has_clip = true;
    d->clip = r;
    xp_event ev;
    ev.kind = xp_e_update;
    ev.rect = r;
    deliver_to(id, ev);
    if ((d = find_window(id))) {
        d->has_clip = had_clip;
        d->clip = old_clip;
        mark_dirty(*d, r);
    }
}

}  // namespace

// Adds an area to the pending update, or the whole client area when r is null. Nothing is drawn
// here. Edges given in the wrong order are swapped and the part outside the client area is cut
// off; if nothing remains, no update is posted.
void xp_dwin_invalidate_rect(xp_id win, const xp_rect* r) {
    drawable* d = find_window(win);
    if (!d) return;
    window_rec& w = *d->win;
    xp_rect rr = r ? meet({std::min(r->left, r->right), std::min(r->top, r->bottom),
                           std::max(r->left, r->right), std::max(r->top, r->bottom)},
                          {0, 0, d->w, d->h})
                   : xp_rect{0, 0, d->w, d->h};
    if (rr.empty()) return;
    // Areas merge into a bounding box: {10, 10, 20, 20} and then {50, 50, 60, 60} give one update
    // of {10, 10, 60, 60}.
    w.invalid_rect = w.invalid ? unite(w.invalid_rect, rr) : rr;
    w.invalid = true;
    // One posted call is enough for any number of invalidations before the pump reaches it.
    if (!w.update_posted) {
        w.update_posted = true;
        post_call(w.canvas, [win] { deliver_update(win); });
    }
}

// --- timers ------------------------------------------------------------------

xp_id xp_timer_create(xp_id win, int ms) {
    // Returns xp_no_id for an unknown window; otherwise the timer fires once and its id is then
    // spent. A program that wants a steady tick creates a new one from its timer event.
    if (!find_window(win)) return xp_no_id;
    ensure_app();
    const xp_id id = new_id();
    auto* t = new QTimer;
    t->setSingleShot(true);
    t->setTimerType(Qt::PreciseTimer);
    QObject::connect(t, &QTimer::timeout, [id] {
        auto it = ws.timers.find(id);
        if (it == ws.timers.end()) return;
        // The window id is copied and the record erased before delivery. The callback can then
        // create timers, or destroy this one by its id without effect, while the map stays
        // consistent.
        const xp_id w = it->second.win;
        delete_when_safe(it->second.timer);
        ws.timers.erase(it);
        xp_event ev;
        ev.kind = xp_e_timer;
        ev.y = id;
        deliver_to(w, ev);
    });
    ws.timers[id] = {win, t};
    t->start(std::max(0, ms));
    return id;
}

void xp_timer_destroy(xp_id timer) {
    auto it = ws.timers.find(timer);
    if (it == ws.timers.end()) return;
    it->second.timer->stop();
    delete_when_safe(it->second.timer);
    ws.timers.erase(it);
}

// --- caret -------------------------------------------------------------------

namespace {

// Starts or stops the shared blink timer to suit the carets now shown. It is called after a caret
// is shown or hidden and after a window is destroyed; with no caret left, no timer runs.
void update_blink() {
    bool any = false;
    for (auto& [id, d] : tk.drawables)
        if (d->win && d->win->caret_on) any = true;
    if (!any) {
        if (ws.blink) ws.blink->stop();
        return;
    }
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // Qt reports zero or less when carets should not blink, so the phase stays on and the caret is
    // steady.
    if (flash <= 0) {
        ws.phase = true;
        if (ws.blink) ws.blink->stop();
        return;
    }
    if (!ws.blink) {
        ws.blink = new QTimer;
        QObject::connect(ws.blink, &QTimer::timeout, [] {
            ws.phase = !ws.phase;
            for (auto& [id, d] : tk.drawables)
                if (d->win && d->win->caret_on) d->win->canvas->update(d->win->caret);
        });
    }
    // The flash time covers one on and one off phase, so 1000 ms toggles the caret every 500 ms.
    ws.blink->setInterval(flash / 2);
    if (!ws.blink->isActive()) ws.blink->start();
}

}  // namespace

void xp_caret_show(xp_id win, int x, int y, int width, int height) {
    drawable* d = find_window(win);
    if (!d) return;
    ensure_app();
    window_rec& w = *d->win;
    // Asks for the old place to be repainted before the rectangle is overwritten; the paint comes
    // later, sees the new rectangle, and so leaves the old place without a caret.
    if (w.caret_on) w.canvas->update(w.caret);
    // A width of zero or less selects the style's caret width, and the height is at least one
    // pixel.
    w.caret = QRect(x, y, width > 0 ? width : caret_default_width(), std::max(1, height));
    w.caret_on = true;
    ws.phase = true;
    if (ws.blink && ws.blink->isActive()) ws.blink->start();  // a fresh full phase
    update_blink();
    w.canvas->update(w.caret);
}

void xp_caret_hide(xp_id win) {
    drawable* d = find_window(win);
    if (!d || !d->win->caret_on) return;
    ensure_app();
    d->win->caret_on = false;
    d->win->canvas->update(d->win->caret);
    update_blink();
}

bool xp_test_caret(xp_id win, xp_rect& r) {
    drawable* d = find_window(win);
    if (!d || !d->win->caret_on) return false;
    r = rect_of(d->win->caret);
    return true;
}

// --- pixmaps -----------------------------------------------------------------

xp_id xp_pmap_create(int width, int height) {
    if (width < 1 || height < 1 || width > 16384 || height > 16384) return xp_no_id;
    ensure_app();
    auto d = std::make_unique<drawable>();
    d->img = QImage(width, height, QImage::Format_RGB32);
    if (d->img.isNull()) return xp_no_id;
    d->blank = true;   // white, filled when first used
    d->blank_color = 0xFFFFFFFFu;
    d->w = width;
    d->h = height;
    d->id = new_id();
    const xp_id id = d->id;
    tk.drawables.emplace(id, std::move(d));
    return id;
}

void xp_pmap_destroy(xp_id pmap) {
    drawable* d = peek_drawable(pmap);
    if (d && !d->win && !d->job) tk.drawables.erase(pmap);
}

bool xp_pmap_valid(xp_id pmap) {
    drawable* d = peek_drawable(pmap);
    return d && !d->win && !d->job;
}

xp_rect xp_pmap_get_rect(xp_id pmap) {
    drawable* d = peek_drawable(pmap);
    return d ? xp_rect{0, 0, d->w, d->h} : xp_rect{};
}

// --- test interface ----------------------------------------------------------

namespace {

Qt::KeyboardModifiers mods(bool shift, bool control) {
    Qt::KeyboardModifiers m;
    if (shift) m |= Qt::ShiftModifier;
    if (control) m |= Qt::ControlModifier;
    return m;
}

}  // namespace

QWidget* xp_detail::key_target(int32_t win) {
    drawable* d = find_window(win);
    return d ? d->win->canvas : nullptr;
}

QKeyEvent* xp_detail::make_key_event(int key, bool shift, bool control) {
    int qk = Qt::Key_unknown;
    QString text;
    switch (key) {
    case xp_key_up: qk = Qt::Key_Up; break;
    case xp_key_down: qk = Qt::Key_Down; break;
    case xp_key_right: qk = Qt::Key_Right; break;
    case xp_key_left: qk = Qt::Key_Left; break;
    case xp_key_page_up: qk = Qt::Key_PageUp; break;
    case xp_key_page_down: qk = Qt::Key_PageDown; break;
    case xp_key_home: qk = Qt::Key_Home; break;
    case xp_key_end: qk = Qt::Key_End; break;
    case xp_key_insert: qk = Qt::Key_Insert; break;
    case xp_key_delete: qk = Qt::Key_Delete; break;
    case xp_key_f11: qk = Qt::Key_F11; break;
    case xp_key_f12: qk = Qt::Key_F12; break;
    case 13: qk = Qt::Key_Return; text = QStringLiteral("\r"); break;
    case 8: qk = Qt::Key_Backspace; text = QStringLiteral("\b"); break;
    case 9: qk = Qt::Key_Tab; text = QStringLiteral("\t"); break;
    case 27: qk = Qt::Key_Escape; text = QString(QChar(27)); break;
    default:
        if (key >= xp_key_f2 && key < xp_key_f2 + 8) {
            qk = Qt::Key_F2 + (key - xp_key_f2);
        } else if (key > 0 && key < 256) {
            text = QString(QChar(char16_t(key)));
            if (key >= 'a' && key <= 'z') qk = Qt::Key_A + (key - 'a');
            else if (key >= 'A' && key <= 'Z') qk = Qt::Key_A + (key - 'A');
            else if (key >= 1 && key <= 26) qk = Qt::Key_A + (key - 1), control = true;
            else if (key < 128) qk = key;
        } else {
            return nullptr;
        }
    }
    return new QKeyEvent(QEvent::KeyPress, qk, mods(shift, control), text);
}

void xp_test_key(xp_id win, int key, bool shift, bool control) {
    drawable* d = find_window(win);
    if (!d) return;
    ensure_app();
    if (QKeyEvent* e = make_key_event(key, shift, control)) QCoreApplication::postEvent(d->win->canvas, e);
}

void xp_test_mouse(xp_id win, int kind, int x, int y, int button, bool shift, bool control) {
    drawable* d = find_window(win);
    if (!d) return;
    ensure_app();
    QEvent::Type t;
    switch (kind) {
    case xp_e_mouse_down: t = QEvent::MouseButtonPress; break;
    case xp_e_mouse_up: t = QEvent::MouseButtonRelease; break;
    case xp_e_mouse_move: t = QEvent::MouseMove; break;
    case xp_e_mouse_dbl: t = QEvent::MouseButtonDblClick; break;
    default: return;
    }
    Qt::MouseButton b = button == 1 ? Qt::RightButton : button == 2 ? Qt::MiddleButton : Qt::LeftButton;
    // Qt's button state describes the time after the event: a released button is no longer held,
    // and a simulated move is sent as one with no button down.
    Qt::MouseButtons held = (t == QEvent::MouseButtonRelease || t == QEvent::MouseMove) ? Qt::NoButton : Qt::MouseButtons(b);
    if (t == QEvent::MouseMove) b = Qt::NoButton;
    QWidget* c = d->win->canvas;
    const QPointF local(x, y);
    QCoreApplication::postEvent(c, new QMouseEvent(t, local, local, c->mapToGlobal(local), b, held,
                                                   mods(shift, control)));
}

void xp_test_menu(xp_id win, int32_t id, bool shift, bool control) {
    drawable* d = find_window(win);
    if (!d) return;
    post_call(d->win->frame, [win, id, shift, control] {
        xp_event ev;
        ev.kind = xp_e_command;
        ev.y = id;
        ev.shift = shift;
        ev.control = control;
        deliver_to(win, ev);
    });
}

void xp_test_control(xp_id win, int32_t id, int32_t action) {
    drawable* d = find_window(win);
    if (!d) return;
    post_call(d->win->frame, [win, id, action] {
        xp_event ev;
        ev.kind = xp_e_control;
        ev.y = id;
        ev.control_action = action;
        deliver_to(win, ev);
    });
}

void xp_test_scroll(xp_id win, int which, int part, int32_t thumb) {
    drawable* d = find_window(win);
    if (!d || which < 0 || which > 1 || !d->win->bars[which]) return;
    post_call(d->win->frame, [win, which, part, thumb] {
        QScrollBar* bar = bar_of(win, which);
        if (!bar) return;
        test_scroll_action(bar, part, thumb, [win, which] { return bar_of(win, which) != nullptr; });
    });
}

bool xp_test_blank(xp_id dw) {
    const drawable* d = peek_drawable(dw);
    return d && d->blank;
}

// Sets the client size, not the frame size. The room taken by menu and bars is measured and added:
// a 400 by 300 frame with a 384 by 264 client has 16 and 36 extra, so a request for 200 by 100
// makes the frame 216 by 136.
void xp_test_resize(xp_id win, int width, int height) {
    drawable* d = find_window(win);
    if (!d) return;
    post_call(d->win->frame, [win, width, height] {
        drawable* dd = find_window(win);
        if (!dd) return;
        window_rec& w = *dd->win;
        const int extra_w = w.frame->width() - dd->w, extra_h = w.frame->height() - dd->h;
        const int fw = std::max(1, width + extra_w), fh = std::max(1, height + extra_h);
        if (!w.resizable) w.frame->setFixedSize(fw, fh);
        w.frame->resize(fw, fh);
        // A hidden widget gets its resize event only when shown: the size
        // is the window's now all the same.
        if ((dd = find_window(win)) && !w.frame->isVisible()) {
            layout_window(*dd);
            after_layout(win, true);
        }
    });
}

void xp_test_close(xp_id win) {
    drawable* d = find_window(win);
    if (!d) return;
    ensure_app();
    QCoreApplication::postEvent(d->win->frame, new QCloseEvent);
}

// Queued like the other test input, so xp_test_quit_allowed gives the new answer only after the
// pump has run the request; until then it returns the previous one.
void xp_test_quit_request(bool query) {
    ensure_app();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [query] { ws.last_quit_allowed = quit_request(query); },
        Qt::QueuedConnection);
}

bool xp_test_quit_allowed() { return ws.last_quit_allowed; }

// --- reset -------------------------------------------------------------------

void xp_reset() {
    if (ws.trapped != xp_no_id) xp_win_trap_pointer(xp_no_id);
    for (auto& [id, t] : ws.timers) {
        t.timer->stop();
        delete_when_safe(t.timer);
    }
    ws.timers.clear();
    print_reset();
    audio_reset();
    modules_reset();
    for (auto& [id, d] : tk.drawables) {
        if (!d->win) continue;
        d->win->caret_on = false;
        d->win->frame->hide();
        // Windows inside others go with their parent's widgets; the guard
        // of the deletion list notices that.
        delete_when_safe(d->win->frame);
    }
    tk.drawables.clear();
    tk.dirty_list.clear();
    if (ws.blink) ws.blink->stop();
    ws.phase = true;
    ws.last_quit_allowed = true;
    controls_reset();
    fonts_reset();
    textedit_reset();
    app_hooks_reset();
    run_safe_deletes();
}

xp_handle_counts xp_test_handle_counts() {
    xp_handle_counts c;
    c.drawables = tk.drawables.size();
    c.fonts = live_fonts();
    c.palettes = live_palettes();
    c.timers = ws.timers.size();
    if (qApp) c.widgets = size_t(QApplication::allWidgets().size());
    return c;
}
