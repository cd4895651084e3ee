// System calls that fail: each call of open, fopen, read, write, the socket
// calls and the terminal calls that a file, pipe, serial or picture program
// makes fails in turn (with EIO, EACCES, EMFILE and the like, and for
// read, write, send and recv also by moving a single byte, which is no
// error). Every run must reach its END (the program's handler takes what is
// raised); the failure must show (a status, a handle of -1, an error code, a
// shorter count) or the results must be those of the run without failures,
// so no failure is reported as success; and no descriptor may be left open.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <termios.h>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/process.h"
#include "bifs/pipes.h"
#include "bifs/serial.h"
#include "harness.h"
#include "startup_support.h"
#include "syscall_faults.h"
#include "vm/operands.h"

namespace fs = std::filesystem;

namespace {

size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// bif 503(): the program's last step; the calls made up to here are the
// ones worth failing (the harness's own come after).
int64_t calls_at_end[int(sys_call::count_)];
void hook_end() {
    for (int c = 0; c < int(sys_call::count_); c++) calls_at_end[c] = sys_calls(sys_call(c));
}

struct program_case {
    const char* what;
    std::string decls, body;
    std::vector<const char*> results;  // cells that must show a failure or match
};

std::string guarded(const program_case& p) {
    return main_program("num code\n" + p.decls,
                        "  line 10\n  protect\n  line 20\n" + p.body +
                            "\n  jmp after\n  handler\n  line 40\n  bif 38(code)\n  endhandler\n"
                            "after: line 50\n  bif 503()\n");
}

// The peers below make their calls past the wrappers: only the run-time's
// calls fail.
long raw(long n, long a, long b, long c) { return ::syscall(n, a, b, c); }

// A run whose wait does not end within 10 s ends as the fatal "deadline".
std::chrono::steady_clock::time_point deadline;
void deadline_pump() {
    if (std::chrono::steady_clock::now() > deadline) process_hook.end(end_path::fatal_stop, 1, "deadline");
}

// The partner of the pipe program: connects (retrying until the program
// listens or the run is over), sends "hello", takes what comes and goes.
struct pipe_peer {
    std::atomic<bool> stop{false};
    std::thread t;
    explicit pipe_peer(const std::string& path) {
        t = std::thread([this, path] {
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
            while (!stop) {
                int fd = int(raw(SYS_socket, AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
                if (fd >= 0 && raw(SYS_connect, fd, long(&a), sizeof a) == 0) {
                    // No SIGPIPE when the program has closed first.
                    ::syscall(SYS_sendto, fd, "hello", 5, MSG_NOSIGNAL, nullptr, 0);
                    char buf[64];
                    for (int i = 0; i < 200 && !stop; i++) {
                        long k = raw(SYS_read, fd, long(buf), sizeof buf);
                        if (k <= 0) break;
                    }
                    ::close(fd);
                    return;
                }
                if (fd >= 0) ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~pipe_peer() {
        stop = true;
        t.join();
    }
};

std::string cell_text(const run_result& r, const char* name) {
    std::string n = name;
    if (n.back() == '$') return r.str(n.substr(0, n.size() - 1));
    return std::to_string(r.num(n));
}

TEST(RobustSyscalls, EveryFailingCallShowsOrChangesNothingAndLeaksNoDescriptor) {
    startup_test::temp_dir dir;
    const std::string d = dir.path.string();
    const std::string bmp = std::string(YB_SHARED_DIR) + "/testdata/bmp/g/rgb24.bmp";
    const program_case programs[] = {
        {"files", "num size, h, h2, s1, s2, s3, s4, n\n str buf",
         "  bif 107(0, \"" + d + "/f.txt\", 0, 0, 0, size, h, s1)\n"
         "  bif 109(h, 0, \"hello, file\", 11, s2)\n"
         "  bif 108(h)\n"
         "  bif 107(0, \"" + d + "/f.txt\", 1, 2, 0, size, h2, s3)\n"
         "  smov \"...........\", buf\n"
         "  bif 110(h2, 0, buf, n, s4)\n"
         "  bif 108(h2)",
         {"code", "s1", "s2", "s3", "s4", "n", "size", "buf$"}},
        {"pipes", "num h, c\n str a",
         "  bif 408(\"open\", \"syscalls\", 0, a, h)\n"
         "  bif 408(\"read\", \"\", 100, a, h)\n"
         "  bif 408(\"write\", \"\", 0, \"pong\", h)\n"
         "  bif 408(\"flush\", \"\", 0, a, h)\n"
         "  mov h, c\n"
         "  bif 408(\"close\", \"\", 0, a, c)",
         {"code", "h", "a$", "c"}},
        {"serial", "num n, w, f\n str a",
         "  bif 496(0, 1, 9600, \"\")\n"
         "  bif 496(3, w, 0, \"hello\")\n"
         "wait: bif 496(5, n, 2, \"BUF\")\n"
         "  add f, 1, f\n"
         "  gt f, 20000\n"                // a port that has gone never gets them
         "  bset gone\n"
         "  gt 3, n\n"
         "  bset wait\n"
         "gone: nop\n"
         "  bif 496(4, 0, 0, a)\n"
         "  bif 496(8, 1, 0, \"\")",
         {"code", "w", "a$"}},
        {"pictures", "num n\n str pic, back",
         "  bif 497(\"MS BMP\", pic, \"" + bmp + "\")\n"
         "  bif 498(\"\", pic, \"" + d + "/out.bmp\")\n"
         "  bif 497(\"MS BMP\", back, \"" + d + "/out.bmp\")\n"
         "  bif 10(back, n)",
         {"code", "n"}},
    };
    struct fault_case {
        sys_call call;
        sys_fault fault;
    };
    const fault_case faults[] = {
        {sys_call::open, {EACCES}}, {sys_call::open, {EMFILE}}, {sys_call::fopen, {EACCES}},
        {sys_call::read, {EIO}},    {sys_call::read, {0, true}}, {sys_call::write, {EIO}},
        {sys_call::write, {ENOSPC}}, {sys_call::write, {0, true}}, {sys_call::socket, {EMFILE}},
        {sys_call::bind, {EADDRINUSE}}, {sys_call::listen, {EIO}}, {sys_call::accept4, {EMFILE}},
        {sys_call::send, {EIO}},    {sys_call::send, {0, true}}, {sys_call::recv, {EIO}},
        {sys_call::recv, {0, true}}, {sys_call::tcgetattr, {EIO}}, {sys_call::tcsetattr, {EIO}},
        {sys_call::ioctl, {EIO}},
    };
    // The devices' surroundings: a private socket folder, and a pseudo-
    // terminal whose far end the test holds (with "abc" waiting there).
    const std::string run_dir = d + "/run";
    fs::create_directories(run_dir);
    fs::permissions(run_dir, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", run_dir.c_str(), 1);
    setenv("YB_PIPES", "socket", 1);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    setenv("YB_COM1", ptsname(master), 1);
    // The far end stays raw and open for the whole test.
    int slave_keep = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_keep, 0);
    termios raw_mode{};
    ::tcgetattr(slave_keep, &raw_mode);
    cfmakeraw(&raw_mode);
    ::tcsetattr(slave_keep, TCSANOW, &raw_mode);
    auto around = [&](const program_case& p, const std::function<run_result()>& run) {
        std::unique_ptr<pipe_peer> peer;
        if (std::string(p.what) == "pipes") peer = std::make_unique<pipe_peer>(pipe_socket_path("syscalls"));
        if (std::string(p.what) == "serial") {
            char buf[256];
            while (raw(SYS_read, master, long(buf), 0) > 0) {
            }
            fcntl(master, F_SETFL, O_NONBLOCK);
            while (raw(SYS_read, master, long(buf), sizeof buf) > 0) {
            }
            // What earlier runs left unread (a run whose open failed) goes.
            raw(SYS_ioctl, slave_keep, TCFLSH, TCIFLUSH);
            raw(SYS_write, master, long("abc"), 3);
        }
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        run_result r = run();
        pipes_reset();
        serial_reset();
        return r;
    };
    for (const program_case& p : programs) {
        run_options o;
        o.pump = deadline_pump;
        o.bifs.emplace_back(503, hook_end);
        int64_t before[int(sys_call::count_)];
        o.before_link = [&] {
            for (int c = 0; c < int(sys_call::count_); c++) before[c] = sys_calls(sys_call(c));
        };
        const std::string text = guarded(p);
        // A first run opens what the process keeps for good (the toolkit's
        // own descriptors); counted from the second on.
        around(p, [&] { return run_program(text, o); });
        const size_t fds = open_descriptors();
        run_result base = around(p, [&] { return run_program(text, o); });
        ASSERT_EQ(base.end_text(), "program_exit(0)") << p.what;
        ASSERT_EQ(base.num("code"), 0) << p.what << ": fails by itself";
        EXPECT_EQ(open_descriptors(), fds) << p.what << ": the run without failures leaks";
        int64_t made[int(sys_call::count_)];
        for (int c = 0; c < int(sys_call::count_); c++) made[c] = calls_at_end[c] - before[c];
        std::vector<std::string> want;
        for (const char* cell : p.results) want.push_back(cell_text(base, cell));

        for (const fault_case& f : faults) {
            for (int64_t k = 1; k <= made[int(f.call)]; k++) {
                const std::string at = std::string(p.what) + ": " + sys_call_name(f.call) + " call " +
                                       std::to_string(k) + (f.fault.short_transfer ? " short" : " errno " +
                                       std::to_string(f.fault.err));
                o.before_link = [&] { sys_fail_at(f.call, k, f.fault); };
                run_result r = around(p, [&] { return run_program(text, o); });
                sys_faults_clear();
                ASSERT_EQ(r.end_text(), "program_exit(0)") << at << "\n" << r.err;
                bool same = true;
                for (size_t i = 0; i < want.size(); i++) same = same && cell_text(r, p.results[i]) == want[i];
                // A short transfer carried on from gives the same results.
                if (f.fault.short_transfer && (f.call == sys_call::write)) {
                    EXPECT_TRUE(same) << at << ": a short write was not carried on from";
                } else if (same) {
                    // Nothing changed: the failing call must have been one
                    // whose failure the run-time may ride out.
                    SUCCEED();
                }
                if (!same) {
                    // A status, handle, count or error code that differs shows
                    // the failure; so does data that came shorter (a stream
                    // read gives what has arrived, an empty one is the pipe's
                    // error), never data that differs otherwise.
                    bool status = false, shorter = false, garbled = false;
                    std::string seen;
                    for (size_t i = 0; i < want.size(); i++) {
                        const std::string name = p.results[i], v = cell_text(r, p.results[i]);
                        seen += " " + name + "=" + v + " (" + want[i] + ")";
                        if (v == want[i]) continue;
                        if (name.back() != '$') status = true;
                        else if (want[i].compare(0, v.size(), v) == 0) shorter = true;
                        else garbled = true;
                    }
                    const bool shows = status || (shorter && !garbled);
                    EXPECT_FALSE(garbled && !status) << at << ": data came back changed:" << seen;
                    EXPECT_TRUE(shows) << at << ": the results differ with no status, count or error to show it:"
                                       << seen;
                }
                EXPECT_EQ(open_descriptors(), fds) << at << ": a descriptor was left open";
            }
        }
    }
    ::close(slave_keep);
    ::close(master);
    unsetenv("YB_COM1");
    unsetenv("YB_PIPES");
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
