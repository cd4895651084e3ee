// Subprocesses for the toolkit tests (and an X server for the desktop
// tests of any area). The test runner has Qt's threads
// running, so a forked child must not call anything that may take a lock
// (malloc, setenv) before it execs: posix_spawn with everything prepared
// in the parent.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace toolkit_test {

// True when `tool` is on PATH (desktop tests skip without Xvfb or xdotool).
inline bool have(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// What a shell command writes on standard output.
inline std::string shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Repeats `poke` every two seconds until process `pid` ends (a loaded
// machine may show a window before it takes input), for at most `tenths`
// tenths of a second; a process still running then is killed. True when it
// ended by itself; `status` is its wait status either way.
template <class F>
bool poke_until_exit(pid_t pid, int tenths, int& status, F&& poke) {
    pid_t done = 0;
    for (int i = 0; i < tenths && done == 0; i++) {
        if (i % 20 == 0) poke();
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (done != 0) return true;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

// The current environment with `set` replacing (or adding) variables and
// `unset` removed.
inline std::vector<std::string> environment(const std::map<std::string, std::string>& set,
                                            const std::vector<std::string>& unset = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        std::string name = kv.substr(0, kv.find('='));
        bool drop = set.count(name) > 0;
        for (auto& u : unset) drop |= u == name;
        if (!drop) env.push_back(kv);
    }
    for (auto& [k, v] : set) env.push_back(k + "=" + v);
    return env;
}

// Starts `argv[0]` with that environment; standard input comes from the
// file `in`, standard output and error go to the files named (empty:
// /dev/null), and it starts in directory `cwd` (empty: this one). Returns
// the pid, or -1.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& out = "", const std::string& err = "", const std::string& in = "",
                   const std::string& cwd = "") {
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.empty() ? "/dev/null" : err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// An X server on a display number it picks itself; stopped at the end.
// It does not reset when its last client leaves: the test's own xdotool
// calls come and go.
//   toolkit_test::xvfb x;   // x.display is ":N", empty when none started
struct xvfb {
    pid_t pid = -1;
    std::string display;
    std::string log = log_name();   // what Xvfb wrote, for a failure's message
    int status = 0;
    static std::string log_name() {
        static int count = 0;
        return (std::filesystem::temp_directory_path() /
                ("yb-xvfb-" + std::to_string(getpid()) + "-" + std::to_string(count++) + ".log"))
            .string();
    }
    // With `fbdir`, the screen's pixels are also kept in FBDIR/Xvfb_screen0
    // (an XWD image the test can read while the server runs).
    std::string fbdir;
    xvfb() : xvfb(std::string()) {}
    explicit xvfb(std::string fb) : fbdir(std::move(fb)) {
        // A display number of its own, away from the low numbers other
        // runs on this machine take (a display that is in use makes Xvfb
        // exit, and the next number is tried).
        for (int n = 0; n < 8 && display.empty(); ++n) start(100 + (getpid() * 7 + n * 131) % 800);
    }
    bool alive() { return pid > 0 && waitpid(pid, &status, WNOHANG) == 0; }
    // Why it ended, for a failure's message.
    std::string why() {
        std::string s = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                            : "exit " + std::to_string(WEXITSTATUS(status));
        return s + ": " + read_log();
    }
    static bool accepts(int number) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "/tmp/.X11-unix/X%d", number);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0) close(fd);
        return ok;
    }
    void start(int number) {
        int fds[2];
        if (pipe(fds) != 0) return;
        fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        std::vector<std::string> args = {"Xvfb", ":" + std::to_string(number), "-displayfd", std::to_string(fds[1]),
                                         "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"};
        if (!fbdir.empty()) {
            args.push_back("-fbdir");
            args.push_back(fbdir);
        }
        pid = spawn(args, environment({}), "", log);
        close(fds[1]);
        // Xvfb writes its display number once it accepts clients, then a
        // newline in a write of its own: the pipe stays open until that has
        // come too, or Xvfb dies of the second write ("Cannot write display
        // number to fd").
        std::string got;
        pollfd p{fds[0], POLLIN, 0};
        while (got.find('\n') == std::string::npos && poll(&p, 1, 30000) == 1) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        if (got.find('\n') != std::string::npos) display = ":" + got.substr(0, got.find('\n'));
        close(fds[0]);
        // The number can come before the socket: wait until a client
        // could connect, as a desktop's display always can.
        for (int i = 0; i < 200 && !display.empty() && !accepts(number); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!display.empty() && !accepts(number)) display.clear();
        if (display.empty() && pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    std::string read_log() const {
        std::string out;
        if (FILE* f = std::fopen(log.c_str(), "r")) {
            char buf[512];
            while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
            std::fclose(f);
        }
        return out;
    }
    ~xvfb() {
        unlink(log.c_str());
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A bound program on an X server of its own, its first window found by
// name. Several X servers of parallel tests start at once and a loaded
// machine may be slow to map a window: when none appears, the program is
// killed and all starts again on a new server, three times at most.
//   toolkit_test::desktop_run d;
//   ASSERT_EQ(d.start(prog, "^Title$", shot, err), "");
//   shell(d.env + "xdotool windowfocus " + d.id);
struct desktop_run {
    std::unique_ptr<xvfb> x;
    std::string env;   // "DISPLAY=:N " to put before a shell command
    std::string id;    // the window's id as xdotool gives it
    pid_t pid = -1;    // the program's
    std::string err;   // the file its standard error goes to
    std::string fbdir; // set before start: the servers keep their pixels there

    // The first visible window whose name matches `title` (an extended
    // regular expression), or empty.
    std::string find(const std::string& title) const {
        std::string s = shell(env + "xdotool search --onlyvisible --name '" + title + "' 2>/dev/null");
        return s.substr(0, s.find('\n'));
    }
    std::string read_err() const {
        std::ifstream f(err);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Starts `prog` with YB_SCREENSHOT=`shot` (empty: none), standard
    // output to `out`, and waits up to `tenths` tenths of a second per
    // attempt for a window named `title`. Empty when it is there, else
    // why not (with what the program wrote on standard error).
    std::string start(const std::string& prog, const std::string& title, const std::string& shot,
                      const std::string& err_file, const std::string& out = "", int tenths = 300) {
        return start_until(prog, [&] { return find(title); }, shot, err_file, out, tenths);
    }
    // The same with the window found by `window` (its id, or empty while
    // there is none), which may use `env`.
    template <class F>
    std::string start_until(const std::string& prog, F&& window, const std::string& shot, const std::string& err_file,
                            const std::string& out = "", int tenths = 300) {
        err = err_file;
        id.clear();
        for (int attempt = 0; attempt < 3 && id.empty(); attempt++) {
            x = std::make_unique<xvfb>(fbdir);
            if (x->display.empty()) return "Xvfb did not start";
            env = "DISPLAY=" + x->display + " ";
            std::map<std::string, std::string> set = {{"DISPLAY", x->display}};
            if (!shot.empty()) set["YB_SCREENSHOT"] = shot;
            pid = spawn({prog}, environment(set, {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "YB_BATCH"}), out, err);
            if (pid <= 0) return "cannot start " + prog;
            for (int i = 0; i < tenths && id.empty(); i++) {
                id = window();
                if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // The program could not reach this server: a new one.
                if (id.empty() && read_err().find("cannot be opened") != std::string::npos) break;
            }
            if (id.empty()) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                pid = -1;
            }
        }
        return id.empty() ? "no window appeared\n" + read_err() : "";
    }
};

}  // namespace toolkit_test
