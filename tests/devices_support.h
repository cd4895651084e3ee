// Helpers for the pipe and serial tests: real peer processes (socat,
// python3, bound programs) started and stopped by pid, with a time limit
// so that a fault ends the test instead of hanging it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "base/process.h"

namespace devices_test {

namespace fs = std::filesystem;

// A peer process; killed when the object goes out of scope.
struct peer {
    pid_t pid = -1;
    peer() = default;
    peer(const peer&) = delete;
    peer& operator=(const peer&) = delete;
    // Starts argv[0] (searched in PATH) with standard output and error going
    // to the files given ("" : /dev/null).
    void start(const std::vector<std::string>& argv, const std::string& out = "",
               const std::string& err = "") {
        pid = fork();
        if (pid == 0) {
            int o = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(o, 1);
            dup2(e, 2);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            std::vector<char*> av;
            for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
            av.push_back(nullptr);
            execvp(av[0], av.data());
            _exit(127);
        }
    }
    // The exit code, or -1 when it had to be killed after `seconds`.
    int wait(double seconds = 20) {
        if (pid < 0) return -1;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
        int status = 0;
        for (;;) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) break;
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            wait(5);
        }
    }
    ~peer() { stop(); }
};

inline bool wait_for_path(const std::string& p, double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
    struct stat st;
    while (lstat(p.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline uint64_t fnv1a(const std::string& s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

inline void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

inline bool has_line(const std::vector<std::string>& log, const std::string& part) {
    for (auto& l : log)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

inline std::string joined(const std::vector<std::string>& log) {
    std::string s;
    for (auto& l : log) s += l + "\n";
    return s;
}

// A pump for in-process runs that ends the run (as a fatal stop with the
// text "deadline") once `deadline_at` has passed, so a wait without
// time-out cannot hang a test; it counts its calls.
inline std::chrono::steady_clock::time_point deadline_at;
inline int pump_calls = 0;
inline void deadline_pump() {
    ++pump_calls;
    if (std::chrono::steady_clock::now() > deadline_at) process_hook.end(end_path::fatal_stop, 1, "deadline");
}
inline run_options with_deadline(double seconds, run_options o = {}) {
    deadline_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
    pump_calls = 0;
    o.pump = deadline_pump;
    return o;
}

// A private temporary folder, removed at the end.
struct scratch {
    fs::path path;
    scratch() {
        std::string t = (fs::temp_directory_path() / "yb-dev-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

}  // namespace devices_test
