// The application: Qt start-up, the main frame window, event pumping and
// the delivery point for callbacks.
#include <QCloseEvent>
#include <QMetaObject>
#include <QScreen>
#include <QSessionManager>
#include <QWidget>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "window/toolkit/qt_app.h"

namespace xp_detail {
int delivery_depth = 0;
std::exception_ptr pending;
}  // namespace xp_detail

using namespace xp_detail;

namespace {

QApplication* app = nullptr;
xp_event_fn app_callback = nullptr;
xp_app_desc app_desc;
xp_error_fn error_handler = nullptr;
xp_log_fn log_sink = nullptr;
long attrs[64];
bool quit_allowed = true;

// Qt keeps a reference to argc and the argv strings for its whole life. It
// gets only a name of our own: the program's arguments are not Qt's to read.
int qt_argc = 1;
char qt_arg0[] = "yb";
char* qt_argv[] = {qt_arg0, nullptr};

// The hidden main frame window. Closing it is the application's close event.
class task_window : public QWidget {
  protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        xp_event ev;
        ev.kind = xp_e_close;
        deliver([&] { return app_callback ? app_callback(ev) : 0L; });
    }
};
task_window* task = nullptr;

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// With no display, Qt runs on its offscreen platform; an explicit choice in
// QT_QPA_PLATFORM is left alone.
void choose_platform() {
    if (env_set("QT_QPA_PLATFORM")) return;
    if (env_set("DISPLAY") || env_set("WAYLAND_DISPLAY")) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Qt's errors go to the error handler (attribute 13); what it does not take
// goes to standard error as Qt would print it. Qt's warnings are notes for
// the log sink, never output of the program.
void qt_message(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    std::string text = msg.toLocal8Bit().toStdString();
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        long handled = 0;
        if (error_handler) {
            xp_error_record r;
            r.api_name = ctx.function ? ctx.function : "";
            r.category = ctx.category ? ctx.category : "";
            r.message_id = uint32_t(type);
            r.message_text = text;
            try {
                handled = error_handler(r);
            } catch (...) {
                handled = 0;
            }
        }
        if (!handled || type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", text.c_str());
            std::fflush(stderr);
        }
        return;  // Qt aborts after a fatal message itself
    }
    if (log_sink) {
        try {
            log_sink(("toolkit: " + text).c_str());
        } catch (...) {
        }
    }
}

bool any_visible_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) return true;
    return false;
}

}  // namespace

namespace {
// Set by every toolkit operation (they all start with ensure_app): Qt may
// have queued work since the last pump that a yield point must deliver.
bool touched = true;
}  // namespace

QApplication* xp_detail::ensure_app() {
    touched = true;
    if (app) return app;
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app = existing;
        return app;
    }
    choose_platform();
    qInstallMessageHandler(qt_message);
    app = new QApplication(qt_argc, qt_argv);
    app->setQuitOnLastWindowClosed(false);
    QObject::connect(app, &QGuiApplication::commitDataRequest, [](QSessionManager& m) {
        quit_allowed = true;
        xp_event ev;
        ev.kind = xp_e_quit;
        ev.query = true;
        deliver([&] { return app_callback ? app_callback(ev) : 0L; });
        if (!quit_allowed && m.allowsInteraction()) m.cancel();
    });
    return app;
}

void xp_set_attr(int attr, long value) {
    if (attr >= 0 && attr < int(std::size(attrs))) attrs[attr] = value;
}

void xp_set_attr_handler(int attr, xp_error_fn handler) {
    if (attr == xp_attr_error_handler) error_handler = handler;
}

long xp_get_attr(int attr) {
    if (attr >= 0 && attr < int(std::size(attrs))) return attrs[attr];
    return 0;
}

xp_error_fn xp_error_handler() { return error_handler; }

void xp_set_log_sink(xp_log_fn sink) { log_sink = sink; }

int xp_app_create(int argc, char** argv, unsigned long flags, xp_event_fn callback,
                  const xp_app_desc& desc) {
    ensure_app();
    app_callback = callback;
    app_desc = desc;
    if (!task) {
        task = new task_window;
        task->setWindowTitle(QString::fromLocal8Bit(desc.task_title.c_str()));
    }
    xp_event ev;
    ev.kind = xp_e_create;
    if (callback) callback(ev);
    xp_rethrow_pending();
    if (any_visible_window()) {
        app->setQuitOnLastWindowClosed(true);
        app->exec();
        app->setQuitOnLastWindowClosed(false);
        xp_rethrow_pending();
    }
    return 0;
}

void xp_app_allow_quit(bool allow) { quit_allowed = allow; }

void xp_rethrow_pending() {
    if (!pending) return;
    std::exception_ptr e = pending;
    pending = nullptr;
    std::rethrow_exception(e);
}

namespace {

// When the window system, timers and sockets were last looked at. Asking
// them costs a system call and the event dispatcher's locks (about 1.7 us),
// which at a yield point every 320 instructions would be a large part of
// the run; once a millisecond keeps the windows just as responsive.
int64_t last_full_pump = INT64_MIN / 2;
constexpr int64_t full_pump_interval = 1000000;  // ns
// The clock itself is read at every 8th yield point only.
uint32_t yields_since_clock = 0;

int64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void full_pump() {
    touched = false;
    last_full_pump = monotonic_ns();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

void xp_pump_events() {
    ensure_app();
    full_pump();
    xp_rethrow_pending();
}

void xp_pump_events_at_yield() {
    if (!app) ensure_app();
    // After any toolkit operation Qt may hold posted events and window
    // system events of the run-time's own making: those are delivered at
    // the next yield point, as always. Otherwise only what arrives from
    // outside (input, timers) can be waiting, and a millisecond is soon
    // enough for that.
    bool due = touched;
    if (!due && ++yields_since_clock >= 8) {
        yields_since_clock = 0;
        due = monotonic_ns() - last_full_pump >= full_pump_interval;
    }
    if (due) full_pump();
    xp_rethrow_pending();
}

void xp_post_app_event(const xp_event& ev) {
    ensure_app();
    QMetaObject::invokeMethod(
        app, [ev] { deliver([&] { return app_callback ? app_callback(ev) : 0L; }); },
        Qt::QueuedConnection);
}

bool xp_headless() {
    ensure_app();
    const QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal") ||
           p == QLatin1String("minimalegl");
}

void xp_screen_size(int& width, int& height) {
    ensure_app();
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        QRect g = s->geometry();
        width = g.width();
        height = g.height();
    } else {
        width = 640;
        height = 480;
    }
}

void xp_app_teardown() {
    if (!app || delivery_depth > 0) return;
    delete task;
    task = nullptr;
}
