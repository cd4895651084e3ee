// Standard input through a socket notifier: the pump's own poll sees the
// descriptor, so a key wait that sleeps in the event loop wakes for input.
#include "window/toolkit/xp_stdin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QSocketNotifier>

#include "window/toolkit/qt_app.h"

namespace {

struct stdin_watch_state {
    QSocketNotifier* notifier = nullptr;
    xp_input_fn fn = nullptr;
    bool paused = false;
};
stdin_watch_state watch;

void stop() {
    if (!watch.notifier) return;
    watch.notifier->setEnabled(false);
    watch.notifier->deleteLater();
    watch.notifier = nullptr;
}

void readable() {
    char buf[4096];
    ssize_t n;
    do n = ::read(0, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    xp_input_fn fn = watch.fn;
    if (n <= 0) {
        // End of input, or an error that will not go away: the same to the
        // program, which cannot get more keys either way.
        stop();
        xp_detail::deliver([&] { fn(nullptr, 0); return 0L; });
        return;
    }
    xp_detail::deliver([&] { fn(buf, size_t(n)); return 0L; });
}

}  // namespace

bool xp_stdin_watch(xp_input_fn fn) {
    struct stat st;
    if (!fn || fstat(0, &st) != 0) return false;
    xp_detail::ensure_app();
    stop();
    watch.fn = fn;
    watch.paused = false;
    watch.notifier = new QSocketNotifier(0, QSocketNotifier::Read);
    QObject::connect(watch.notifier, &QSocketNotifier::activated, [] { readable(); });
    watch.notifier->setEnabled(true);
    return true;
}

void xp_stdin_pause(bool paused) {
    watch.paused = paused;
    if (watch.notifier) watch.notifier->setEnabled(!paused);
}

void xp_stdin_stop() { stop(); }
