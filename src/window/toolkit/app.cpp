// The application: Qt start-up, the main frame window, event pumping and
// the delivery point for callbacks.
#include <QCloseEvent>
#include <QLibraryInfo>
#include <QMetaObject>
#include <QScreen>
#include <QSessionManager>
#include <QWidget>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "window/toolkit/qt_app.h"
#include "window/toolkit/tables.h"

namespace xp_detail {
delivery_state delivery;
}  // namespace xp_detail

using namespace xp_detail;

namespace {


class task_window;

// The toolkit application's mutable state (the delivery point's is in
// xp_detail, the tables' in tables.h).
struct app_state {
    QApplication* app = nullptr;
    task_window* task = nullptr;       // the hidden main frame window
    xp_event_fn app_callback = nullptr;
    xp_app_desc app_desc;
    xp_error_fn error_handler = nullptr;
    xp_log_fn log_sink = nullptr;
    long attrs[64] = {};
    bool quit_allowed = true;
    // Platform choice before Qt starts.
    bool force_offscreen = false;
    std::string pending_notice;        // a notice written before the log sink was set
    std::string offscreen_config;      // the headless screen's description file
    std::string display_named;         // what DISPLAY and WAYLAND_DISPLAY named
    bool fallback_possible = false;    // Qt was given a display with offscreen behind it
    // QT_QPA_PLATFORM as it was before the platform was chosen: put back once
    // Qt has read it, so programs started later choose for themselves (the
    // headless screen's file is gone by then).
    bool platform_was_set = false;
    std::string platform_before;
    // Set by every toolkit operation (they all start with ensure_app): Qt
    // may have queued work since the last pump that a yield point must deliver.
    bool touched = true;
    int64_t last_full_pump = INT64_MIN / 2;  // ns
    uint32_t yields_since_clock = 0;
    // The quit message and the hooks run after each pump.
    bool quit_posted = false;
    int quit_code = 0;
    xp_quit_fn quit_handler = nullptr;
    xp_post_dispatch_fn post_dispatch = nullptr;
};
app_state st;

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
        deliver([&] { return st.app_callback ? st.app_callback(ev) : 0L; });
    }
};

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// A notice written before the log sink was set waits for it.

void notice(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    // In the debug log as the toolkit's other notes are.
    const std::string logged = "toolkit: " + line;
    if (st.log_sink) {
        try {
            st.log_sink(logged.c_str());
        } catch (...) {
        }
    } else {
        st.pending_notice = logged;
    }
}

// Whether DISPLAY names a display of this machine whose socket exists.
bool local_x_socket_exists() {
    const char* d = std::getenv("DISPLAY");
    if (!d) return false;
    std::string s = d;
    if (s.rfind("unix:", 0) == 0) s = s.substr(4);
    if (s.empty() || s[0] != ':') return false;
    std::string num;
    for (size_t i = 1; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) num += s[i];
    if (num.empty()) return false;
    return access(("/tmp/.X11-unix/X" + num).c_str(), F_OK) == 0;
}

// Whether an X server answers on DISPLAY. libxcb is what Qt's own X
// platform uses; it is loaded only for this question, so a machine
// without it simply has no usable X display. The connection stays open
// until Qt has its own: an X server resets itself when its last client
// leaves, and one started just for this program would reset between the
// question and Qt's connection.
struct x_probe {
    void* lib = nullptr;
    void* conn = nullptr;
    void (*disconnect)(void*) = nullptr;
} probe;

void end_x_probe() {
    if (probe.conn) probe.disconnect(probe.conn);
    if (probe.lib) dlclose(probe.lib);
    probe = {};
}

bool x_display_answers() {
    void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    using connect_fn = void* (*)(const char*, int*);
    using has_error_fn = int (*)(void*);
    using disconnect_fn = void (*)(void*);
    auto xconnect = reinterpret_cast<connect_fn>(dlsym(lib, "xcb_connect"));
    auto has_error = reinterpret_cast<has_error_fn>(dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<disconnect_fn>(dlsym(lib, "xcb_disconnect"));
    if (!xconnect || !has_error || !disconnect) {
        dlclose(lib);
        return false;
    }
    probe.lib = lib;
    probe.disconnect = disconnect;
    // A busy server refuses a connection now and then: while its socket is
    // there it is asked again for a while; a display with no socket (no
    // server) or a remote one is asked once.
    const bool local = local_x_socket_exists();
    for (int attempt = 0, wait_ms = 25;; ++attempt, wait_ms = std::min(wait_ms * 2, 400)) {
        int screen = 0;
        void* c = xconnect(nullptr, &screen);
        if (c && has_error(c) == 0) {
            probe.conn = c;
            return true;
        }
        // A failed connection is still an object to release.
        if (c) disconnect(c);
        if (!local || attempt >= 10) break;
        usleep(useconds_t(wait_ms) * 1000);
    }
    end_x_probe();
    return false;
}

// Whether a compositor listens on WAYLAND_DISPLAY (a name in
// XDG_RUNTIME_DIR or an absolute path).
bool wayland_display_answers() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) return false;
    std::string path;
    if (name[0] == '/') {
        path = name;
    } else {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        if (!dir || !*dir) return false;
        path = std::string(dir) + "/" + name;
    }
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

bool have_platform_plugin(const char* name) {
    const std::string dir = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
    return access((dir + "/platforms/libq" + name + ".so").c_str(), R_OK) == 0;
}

// The offscreen platform with the headless screen (1024 x 768, no window
// frames) described in a file the plugin reads while Qt starts.

std::string offscreen_platform() {
    char path[] = "/tmp/yb-offscreen-XXXXXX";
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/yb-offscreen-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) {
        fd = mkstemp(path);
        if (fd < 0) return "offscreen";
        buf.assign(path, path + sizeof path);
    }
    static const char json[] =
        "{\"windowFrameMargins\": false, \"screens\": [{\"name\": \"yb\", \"x\": 0, \"y\": 0, "
        "\"width\": 1024, \"height\": 768, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n";
    bool ok = write(fd, json, sizeof json - 1) == ssize_t(sizeof json - 1);
    close(fd);
    st.offscreen_config = buf.data();
    if (!ok) {
        unlink(st.offscreen_config.c_str());
        st.offscreen_config.clear();
        return "offscreen";
    }
    return "offscreen:configfile=" + st.offscreen_config;
}

// What DISPLAY and WAYLAND_DISPLAY named, for the notice.
// Set when Qt was given a display with offscreen behind it.

void cannot_open_notice() {
    notice("yb: the display cannot be opened (" + st.display_named + "); running without a screen");
}

// Chooses the platform before Qt starts. A display that is named but does
// not answer would make Qt abort the process, so each one named is asked
// first; with none usable Qt runs on its offscreen platform and says so
// once. An explicit QT_QPA_PLATFORM is left alone, except that a plain
// "offscreen" gets the headless screen.
void choose_platform() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    st.platform_was_set = chosen != nullptr;
    st.platform_before = chosen ? chosen : "";
    if (!st.force_offscreen && chosen && *chosen) {
        if (std::strcmp(chosen, "offscreen") == 0)
            setenv("QT_QPA_PLATFORM", offscreen_platform().c_str(), 1);
        return;
    }
    if (!st.force_offscreen) {
        const bool x_named = env_set("DISPLAY"), w_named = env_set("WAYLAND_DISPLAY");
        const bool x_ok = x_named && x_display_answers();
        const bool w_ok = w_named && wayland_display_answers() && have_platform_plugin("wayland");
        std::string which;
        if (x_named) which = std::string("DISPLAY=") + std::getenv("DISPLAY");
        if (w_named)
            which += (which.empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=") + std::getenv("WAYLAND_DISPLAY");
        st.display_named = which;
        // The display that answered first, and offscreen behind it should
        // Qt itself still fail to open it (Qt tries the names in turn).
        if (x_ok || w_ok) {
            st.fallback_possible = true;
            setenv("QT_QPA_PLATFORM", ((x_ok ? "xcb;" : "wayland;") + offscreen_platform()).c_str(), 1);
            return;
        }
        if (x_named || w_named) cannot_open_notice();
    }
    setenv("QT_QPA_PLATFORM", offscreen_platform().c_str(), 1);
}

// Qt's errors go to the error handler (attribute 13); what it does not take
// goes to standard error as Qt would print it. Qt's warnings are notes for
// the log sink, never output of the program.
void qt_message(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    std::string text = msg.toLocal8Bit().toStdString();
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        long handled = 0;
        if (st.error_handler) {
            xp_error_record r;
            r.api_name = ctx.function ? ctx.function : "";
            r.category = ctx.category ? ctx.category : "";
            r.message_id = uint32_t(type);
            r.message_text = text;
            try {
                handled = st.error_handler(r);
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
    if (st.log_sink) {
        try {
            st.log_sink(("toolkit: " + text).c_str());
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
}  // namespace

QApplication* xp_detail::ensure_app() {
    st.touched = true;
    if (st.app) return st.app;
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        st.app = existing;
        return st.app;
    }
    choose_platform();
    qInstallMessageHandler(qt_message);
    st.app = new QApplication(qt_argc, qt_argv);
    if (!st.offscreen_config.empty()) {
        unlink(st.offscreen_config.c_str());  // read while Qt started
        st.offscreen_config.clear();
    }
    if (st.platform_was_set) setenv("QT_QPA_PLATFORM", st.platform_before.c_str(), 1);
    else unsetenv("QT_QPA_PLATFORM");
    end_x_probe();
    if (st.fallback_possible && QGuiApplication::platformName() == QLatin1String("offscreen"))
        cannot_open_notice();
    st.app->setQuitOnLastWindowClosed(false);
    QObject::connect(st.app, &QGuiApplication::commitDataRequest, [](QSessionManager& m) {
        if (!quit_request(true) && m.allowsInteraction()) m.cancel();
    });
    return st.app;
}

bool xp_detail::quit_request(bool query) {
    st.quit_allowed = true;
    xp_event ev;
    ev.kind = xp_e_quit;
    ev.query = query;
    deliver([&] { return st.app_callback ? st.app_callback(ev) : 0L; });
    return st.quit_allowed;
}

QWidget* xp_detail::task_widget() { return st.task; }

void xp_use_offscreen() { st.force_offscreen = true; }

void xp_set_attr(int attr, long value) {
    if (attr >= 0 && attr < int(std::size(st.attrs))) st.attrs[attr] = value;
}

void xp_set_attr_handler(int attr, xp_error_fn handler) {
    if (attr == xp_attr_error_handler) st.error_handler = handler;
}

long xp_get_attr(int attr) {
    switch (attr) {
    case xp_attr_screen_width:
    case xp_attr_screen_height: {
        int w, h;
        xp_screen_size(w, h);
        return attr == xp_attr_screen_width ? w : h;
    }
    case xp_attr_frame_width: return current_frame_sizes().left;
    case xp_attr_frame_height: return current_frame_sizes().bottom;
    case xp_attr_title_height: {
        frame_sizes f = current_frame_sizes();
        return f.top - f.bottom;
    }
    case xp_attr_menu_height: return menu_bar_height();
    case xp_attr_scroll_width: return current_frame_sizes().scroll;
    case xp_attr_display_bits: return 24;
    case xp_attr_display_colors: return 1L << 24;
    case xp_attr_caret_width: return caret_default_width();
    default: break;
    }
    if (attr >= 0 && attr < int(std::size(st.attrs))) return st.attrs[attr];
    return 0;
}

xp_error_fn xp_error_handler() { return st.error_handler; }

void xp_set_log_sink(xp_log_fn sink) {
    st.log_sink = sink;
    if (sink && !st.pending_notice.empty()) {
        std::string line;
        line.swap(st.pending_notice);
        try {
            sink(line.c_str());
        } catch (...) {
        }
    }
}

int xp_app_create(int argc, char** argv, unsigned long flags, xp_event_fn callback,
                  const xp_app_desc& desc) {
    ensure_app();
    st.app_callback = callback;
    st.app_desc = desc;
    if (!st.task) {
        st.task = new task_window;
        st.task->setWindowTitle(QString::fromLocal8Bit(desc.task_title.c_str()));
    }
    xp_event ev;
    ev.kind = xp_e_create;
    if (callback) callback(ev);
    xp_rethrow_pending();
    if (any_visible_window()) {
        st.app->setQuitOnLastWindowClosed(true);
        st.app->exec();
        st.app->setQuitOnLastWindowClosed(false);
        xp_rethrow_pending();
    }
    return 0;
}

void xp_app_set_callback(xp_event_fn callback) { st.app_callback = callback; }

void xp_app_allow_quit(bool allow) { st.quit_allowed = allow; }

void xp_rethrow_pending() {
    if (!delivery.pending) return;
    std::exception_ptr e = delivery.pending;
    delivery.pending = nullptr;
    std::rethrow_exception(e);
}

namespace {

// When the window system, timers and sockets were last looked at. Asking
// them costs a system call and the event dispatcher's locks (about 1.7 us),
// which at a yield point every 320 instructions would be a large part of
// the run; once a millisecond keeps the windows just as responsive.
constexpr int64_t full_pump_interval = 1000000;  // ns
// The clock itself is read at every 8th yield point only.

int64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void full_pump() {
    st.touched = false;
    st.last_full_pump = monotonic_ns();
    before_pump();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    after_pump();
}


}  // namespace

void xp_detail::before_pump() {
    run_safe_deletes();
    flush_dirty();
}

void xp_detail::after_pump() {
    // A quit message is acted on once Qt has returned: the handler ends
    // the process, which must not unwind through Qt.
    if (st.quit_posted && st.quit_handler) {
        st.quit_posted = false;
        st.quit_handler(st.quit_code);
    }
    if (st.post_dispatch) st.post_dispatch();
}

void xp_post_quit(int exit_code) {
    st.quit_posted = true;
    st.quit_code = exit_code;
    st.touched = true;
}

void xp_set_quit_handler(xp_quit_fn handler) { st.quit_handler = handler; }

bool xp_take_quit(int& exit_code) {
    if (!st.quit_posted) return false;
    st.quit_posted = false;
    exit_code = st.quit_code;
    return true;
}

void xp_set_post_dispatch_hook(xp_post_dispatch_fn hook) { st.post_dispatch = hook; }

void xp_detail::app_hooks_reset() {
    delivery.pending = nullptr;
    // The callback is the run's: a quit or close request after the reset
    // must not reach the code of whoever started the application before.
    st.app_callback = nullptr;
    st.touched = true;
    st.quit_posted = false;
    st.quit_code = 0;
    st.quit_handler = nullptr;
    st.post_dispatch = nullptr;
    st.quit_allowed = true;
    xp_set_box_answer_hook(nullptr);
}

void xp_pump_events() {
    ensure_app();
    full_pump();
    xp_rethrow_pending();
}

void xp_pump_events_at_yield() {
    if (!st.app) ensure_app();
    // After any toolkit operation Qt may hold posted events and window
    // system events of the run-time's own making: those are delivered at
    // the next yield point, as always. Otherwise only what arrives from
    // outside (input, timers) can be waiting, and a millisecond is soon
    // enough for that.
    bool due = st.touched;
    if (!due && ++st.yields_since_clock >= 8) {
        st.yields_since_clock = 0;
        due = monotonic_ns() - st.last_full_pump >= full_pump_interval;
    }
    if (due) full_pump();
    xp_rethrow_pending();
}

void xp_post_app_event(const xp_event& ev) {
    ensure_app();
    QMetaObject::invokeMethod(
        st.app, [ev] { deliver([&] { return st.app_callback ? st.app_callback(ev) : 0L; }); },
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
    if (!st.app || delivery.depth > 0) return;
    // What waits for the next pump (a timer that has just fired, a window
    // closed from its callback) goes now: a process end never pumps again.
    run_safe_deletes();
    delete st.task;
    st.task = nullptr;
}
