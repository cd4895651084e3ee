// The devices fuzz target: a named pipe (bif 408) or a serial port (bif
// 496) with a real peer on the other end that sends random chunks, pauses,
// drains what the program writes and goes away at a random point.
//
// Input: byte 0 picks the device (bit 0: 0 pipe, 1 serial); byte 1 the
// number of program steps, then two bytes per step (what, count); the rest
// is the peer's script: records of a control byte and, for a chunk, a
// length byte and that many bytes.
//
// Properties beyond "no crash, no hang": what the program read is a prefix
// of what the peer sent (on a serial line the peer hung up while the port
// was open: the sent bytes in order with holes), and what the peer received
// is a prefix of what the program wrote (nothing lost, reordered or made up
// on either path), and
// the run ends by END within its deadline (every wait ends once the peer
// has gone).
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "bifs/pipes.h"
#include "bifs/serial.h"
#include "vm/errors.h"
#include "fuzz_one.h"
#include "harness.h"
#include "vm/operands.h"
#include "vm/values/number.h"
#include "vm/values/string.h"
#include "ybasm.h"

namespace {

namespace fs = std::filesystem;

struct step {
    uint8_t what, count;
};

// What the peer does, in order.
struct peer_action {
    enum kind_t { send, pause, half_close, close_now } kind;
    std::string bytes;  // send
    int micros = 0;     // pause
};

struct peer_script {
    std::vector<peer_action> actions;
};

peer_script parse_script(const uint8_t* p, size_t n) {
    peer_script s;
    size_t i = 0;
    while (i < n && s.actions.size() < 64) {
        uint8_t c = p[i++];
        switch (c % 8) {
        case 0:
        case 1:
        case 2:
        case 3: {
            size_t len = i < n ? p[i++] : 0;
            if (c & 0x80) len *= 64;  // now and then a big one, beyond a buffer
            peer_action a{peer_action::send, {}, 0};
            for (size_t k = 0; k < len; k++) a.bytes += char(i < n ? p[i + (k % (n - i))] : uint8_t(k));
            i += std::min(len, n - i);
            s.actions.push_back(std::move(a));
            break;
        }
        case 4:
        case 5: s.actions.push_back({peer_action::pause, {}, int(c >> 3) * 200}); break;
        case 6: s.actions.push_back({peer_action::half_close, {}, 0}); break;
        case 7: s.actions.push_back({peer_action::close_now, {}, 0}); break;
        }
    }
    return s;
}

// The peer's side: sends as the script says, drains everything the program
// writes between actions, and closes at the end of the script (or at its
// close action). What it sent and received is kept for the checks.
struct peer_state {
    std::string sent, received;
    std::atomic<bool> stop{false};
    bool hung_up_early = false;  // went away while the program could still read
};

void drain(int fd, peer_state& st, int wait_ms) {
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0 || !(p.revents & POLLIN)) return;
        ssize_t k = read(fd, buf, sizeof buf);
        if (k <= 0) return;
        st.received.append(buf, size_t(k));
        wait_ms = 0;
    }
}

void run_peer(int fd, const peer_script& s, peer_state& st, bool socket) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (const peer_action& a : s.actions) {
        if (st.stop) break;
        if (a.kind == peer_action::close_now) break;
        if (a.kind == peer_action::half_close) {
            if (socket) shutdown(fd, SHUT_WR);
            continue;
        }
        if (a.kind == peer_action::pause) {
            drain(fd, st, a.micros / 1000 + 1);
            continue;
        }
        size_t done = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (done < a.bytes.size() && !st.stop && std::chrono::steady_clock::now() < until) {
            // No SIGPIPE when the program has gone first.
            ssize_t k = socket ? send(fd, a.bytes.data() + done, a.bytes.size() - done, MSG_NOSIGNAL)
                               : write(fd, a.bytes.data() + done, a.bytes.size() - done);
            if (k > 0) {
                st.sent.append(a.bytes, done, size_t(k));
                done += size_t(k);
            } else if (k < 0 && errno != EAGAIN && errno != EINTR) {
                break;
            } else {
                drain(fd, st, 1);
            }
        }
        drain(fd, st, 0);
    }
    drain(fd, st, 1);
    st.hung_up_early = !st.stop;
    close(fd);
}

// --- the program ---------------------------------------------------------------

std::vector<step> steps;
size_t next_step = 0;
std::string written;  // what the program was given to write, in order
bool serial_mode = false;

// bif 302(more, what, count, data$): the next step.
void hook_next() {
    vmaddr more = number_operand();
    vmaddr what = number_operand();
    vmaddr count = number_operand();
    vmaddr data = string_operand();
    if (next_step >= steps.size()) {
        set_integer(more, 0);
        return;
    }
    const step s = steps[next_step++];
    set_integer(more, 1);
    set_integer(what, s.what % 5);
    static const int32_t counts[] = {1, 2, 7, 64, 1000, 20480, 1 << 20, 0, -1, 3};
    set_integer(count, s.count < 240 ? s.count : counts[s.count % std::size(counts)]);
    std::string d;
    if (s.what % 5 == 1) {
        // A write: bytes numbered on from the last write, so any loss shows.
        size_t len = s.count < 200 ? s.count : size_t(s.count - 199) * 1000;
        for (size_t k = 0; k < len; k++) d += char('A' + (written.size() + k) % 53);
        written += d;
    } else if (s.what % 5 == 3) {
        d = s.count & 1 ? "\r\n" : std::string(1, char(s.count));
    }
    string_set_bytes(data, d.data(), int32_t(d.size()));
}

// The pipe program: open (the peer connects), then the steps: 0 read,
// 1 write, 2 flush, 3 read, 4 nothing; close at the end.
const char* pipe_program = R"(
entry main
routine main
  prologue unit
    num more, what, count, h, c, code, empties
    str data, a, got
  endprologue
  bif 408("open", "fuzzpeer", 0, a, h)
  gt 1, h
  bset done
again: line 10
  bif 302(more, what, count, data)
  eq more, 0
  bset done
  line 20
  protect
  line 21
  eq what, 1
  bclr notwrite
  bif 408("write", "", 0, data, h)
  jmp again
notwrite: eq what, 2
  bclr notflush
  bif 408("flush", "", 0, data, h)
  jmp again
notflush: eq what, 4
  bset again
  bif 408("read", "", count, a, h)
  cat got, a, got
  seq a, ""
  bclr again
  add empties, 1, empties
  gt empties, 3
  bset done
  jmp again
  handler
  line 30
  bif 38(code)
  endhandler
  jmp again
done: line 40
  mov h, c
  bif 408("close", "", 0, a, c)
  end 0
)";

// The serial program: open COM1, then the steps: 0 read, 1 write,
// 2 status of the buffer, 3 find, 4 nothing; close at the end.
const char* serial_program = R"(
entry main
routine main
  prologue unit
    num more, what, count, n, code, f
    str data, a, got
  endprologue
  line 5
  protect
  line 6
  bif 496(0, 1, 9600, "")
again: line 10
  bif 302(more, what, count, data)
  eq more, 0
  bset done
  eq what, 1
  bclr notwrite
  bif 496(3, n, 0, data)
  jmp again
notwrite: eq what, 2
  bclr notstatus
  bif 496(5, n, count, "BUF")
  jmp again
notstatus: eq what, 3
  bclr notfind
  bif 496(6, f, 0, data)
  jmp again
notfind: eq what, 4
  bset again
  bif 496(4, 0, count, a)
  cat got, a, got
  jmp again
done: line 40
  bif 496(4, 0, 0, a)
  cat got, a, got
  bif 496(8, 1, 0, "")
  jmp fin
  handler
  line 50
  bif 38(code)
  endhandler
fin: end 0
)";

// Waits end the run once the input has had its time: a wait that does not
// end when the peer has gone is a finding, not a fuzzer timeout.
std::chrono::steady_clock::time_point deadline;
bool deadline_hit = false;
void deadline_pump() {
    if (std::chrono::steady_clock::now() > deadline) {
        deadline_hit = true;
        process_hook.end(end_path::fatal_stop, 1, "deadline");
    }
}

std::string folder;  // this process's private socket folder

void init_once() {
    if (!folder.empty()) return;
    // Folders of earlier fuzz processes that are gone (a timeout leaves
    // one behind): removed at the start of the next.
    fs::path tmp = fs::temp_directory_path();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp, ec)) {
        std::string name = e.path().filename().string();
        if (name.rfind("yb-fuzz-devices-", 0) != 0) continue;
        pid_t pid = pid_t(std::atol(name.c_str() + 16));
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec);
    }
    folder = (tmp / ("yb-fuzz-devices-" + std::to_string(getpid()))).string();
    fs::create_directories(folder + "/run", ec);
    chmod(folder.c_str(), 0700);
    chmod((folder + "/run").c_str(), 0700);
    atexit([] {
        std::error_code e2;
        fs::remove_all(folder, e2);
    });
}

bool is_prefix(const std::string& a, const std::string& b) {
    return a.size() <= b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Every byte of `a` found in `b` in order, gaps allowed: what a reader may
// get from a line that lost bytes but made none up.
bool is_in_order_part(const std::string& a, const std::string& b) {
    size_t j = 0;
    for (char c : a) {
        while (j < b.size() && b[j] != c) j++;
        if (j == b.size()) return false;
        j++;
    }
    return true;
}

}  // namespace

std::string fuzz_devices(const uint8_t* data, size_t size) {
    static const asm_result pipe_image = assemble(pipe_program, "<devices fuzz pipe program>");
    static const asm_result serial_image = assemble(serial_program, "<devices fuzz serial program>");
    if (!pipe_image.ok()) return "the pipe program does not assemble:\n" + pipe_image.error_text();
    if (!serial_image.ok()) return "the serial program does not assemble:\n" + serial_image.error_text();
    if (size < 2) return {};
    init_once();
    // The sockets in this process's folder, for this input only (the test
    // process replaying inputs runs other tests too).
    struct env_scope {
        std::string name, old;
        bool had;
        env_scope(const char* n, const std::string& v) : name(n) {
            const char* o = getenv(n);
            had = o != nullptr;
            if (had) old = o;
            setenv(n, v.c_str(), 1);
        }
        ~env_scope() {
            if (had) setenv(name.c_str(), old.c_str(), 1);
            else unsetenv(name.c_str());
        }
    } xdg("XDG_RUNTIME_DIR", folder + "/run"), mode("YB_PIPES", "socket");
    serial_mode = data[0] & 1;
    const size_t nsteps = std::min<size_t>(data[1] % 48, (size - 2) / 2);
    steps.clear();
    for (size_t i = 0; i < nsteps; i++) steps.push_back({data[2 + 2 * i], data[3 + 2 * i]});
    next_step = 0;
    written.clear();
    const peer_script script = parse_script(data + 2 + 2 * nsteps, size - 2 - 2 * nsteps);

    peer_state st;
    std::thread peer;
    int master = -1, slave = -1;
    if (serial_mode) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            if (master >= 0) close(master);
            return {};  // no pseudo-terminals here: nothing to fuzz
        }
        const char* name = ptsname(master);
        setenv("YB_COM1", name, 1);
        // Raw from the start: what the peer sends before the program opens
        // the port must not be echoed back to it by the line discipline.
        slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (slave >= 0 && tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        peer = std::thread([&, master] { run_peer(master, script, st, false); });
    } else {
        const std::string path = pipe_socket_path("fuzzpeer");
        peer = std::thread([&, path] {
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            if (path.size() >= sizeof a.sun_path) return;
            std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
            for (int i = 0; i < 2000 && !st.stop; ++i) {
                int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                    run_peer(s, script, st, true);
                    return;
                }
                if (s >= 0) close(s);
                usleep(1000);
            }
        });
    }

    run_options o;
    o.max_instructions = 2'000'000;
    o.bifs = {{302, hook_next}};
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    deadline_hit = false;
    o.pump = deadline_pump;
    run_result r;
    std::string failed = guarded_run(serial_mode ? serial_image.bytes : pipe_image.bytes, o, r);
    // What the program read, before the devices are reset.
    std::string got;
    if (failed.empty() && r.ended && r.path == end_path::program_exit) {
        r.symbols = (serial_mode ? serial_image : pipe_image).symbols;
        r.entry_routine = "main";
        got = r.str("got");
    }
    pipes_reset();
    serial_reset();
    st.stop = true;
    peer.join();
    if (slave >= 0) close(slave);
    unsetenv("YB_COM1");
    if (!failed.empty()) return failed;
    if (deadline_hit) return "a wait did not end within 5 s of a peer that had gone";
    if (!r.ended) return "the run did not reach a process end";
    if (r.path != end_path::program_exit) return "the run ended otherwise than by END: " + r.end_text();
    // Closing the master end of a pseudo-terminal hangs the near end up, and
    // the kernel drops what the program has not read yet, and not only from
    // the end: a read racing the hang-up can still return bytes that were
    // queued behind the dropped ones (a bare reader of a pty shows it too).
    // So once the peer has gone while the port was open, what was read must
    // be the sent bytes in order with holes, nothing made up or reordered.
    if (serial_mode && st.hung_up_early && !is_prefix(got, st.sent) && !is_in_order_part(got, st.sent))
        return "the program read bytes the peer did not send, or not in that order, before the peer "
               "hung up (serial: read " + std::to_string(got.size()) + ", sent " + std::to_string(st.sent.size()) + ")";
    if (!(serial_mode && st.hung_up_early) && !is_prefix(got, st.sent)) {
        size_t at = 0;
        while (at < got.size() && at < st.sent.size() && got[at] == st.sent[at]) at++;
        return "the program read bytes the peer did not send in that order (" + std::string(serial_mode ? "serial" : "pipe") +
               ": read " + std::to_string(got.size()) + ", sent " + std::to_string(st.sent.size()) +
               ", first difference at " + std::to_string(at) + ")";
    }
    if (!is_prefix(st.received, written)) return "the peer received bytes the program did not write in that order";
    return {};
}
