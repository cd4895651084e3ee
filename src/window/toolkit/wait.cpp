#include "window/toolkit/xp_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "window/toolkit/qt_app.h"

void xp_wait_events(int ms) {
    xp_detail::ensure_app();
    if (ms < 0) ms = 0;
    // The timer only wakes the wait; its own event needs no handler.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(ms);
    xp_detail::before_pump();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    xp_detail::after_pump();
    xp_rethrow_pending();
}
