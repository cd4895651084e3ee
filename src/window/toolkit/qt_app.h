// Inside the toolkit layer only: the Qt application and the delivery point
// through which every Qt callback reaches run-time code.
#pragma once

#include <exception>
#include <string>

#include <QApplication>
#include <QRect>
#include <QString>

#include "window/toolkit/xp.h"

namespace xp_detail {

// The Qt application, created on first use (a box may be needed before the
// run-time starts the application proper). Every toolkit operation that
// calls Qt starts with it: that also tells the next yield point to pump in
// full (xp_pump_events_at_yield).
QApplication* ensure_app();

struct delivery_state {
    // How many deliveries are running: above 0, Qt code is on the stack below.
    int depth = 0;
    // An exception a callback raised, kept until Qt returns to the run-time.
    std::exception_ptr pending;
};
extern delivery_state delivery;

// Runs run-time code from inside a Qt callback. Nothing escapes into Qt: an
// exception is kept for xp_rethrow_pending, and while one is kept further
// callbacks are skipped (the run-time is on its way out of them).
template <class F>
long deliver(F&& f) noexcept {
    if (delivery.pending) return 0;
    long r = 0;
    ++delivery.depth;
    try {
        r = f();
    } catch (...) {
        delivery.pending = std::current_exception();
    }
    --delivery.depth;
    return r;
}

// The system's quit request (application event 17): delivered to the
// application callback; returns whether the session may end.
bool quit_request(bool query);

// Work around each pump: before Qt runs, deferred deletions and the
// screen repaints the drawing asked for; after it, the quit message and
// the post-dispatch hook.
void before_pump();
void after_pump();

// Texts from B-code are 8-bit Windows text; Latin-1 is the closest Qt knows.
inline QString to_qstring(const std::string& s) {
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}
inline std::string from_qstring(const QString& s) { return s.toLatin1().toStdString(); }

// A Qt rectangle as the toolkit's: right and bottom one beyond the last pixel.
inline xp_rect rect_of(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

}  // namespace xp_detail
