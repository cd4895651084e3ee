// Bif 408: named pipes over Unix domain sockets, and the two-file emulation.
//
// Socket mode. The server ("open") takes a per-name lock for as long as its
// pipe lives, removes a socket file that nothing listens on any more (a
// server that crashed), binds, and waits for one partner; once the partner
// is there it stops listening and removes the socket file, so the pipe has
// exactly one instance, as a named pipe of one instance does: a second
// server for the name fails while the first lives, and a second client
// finds nothing to connect to. Only a peer of the same user is accepted
// (the folder admits no one else; the peer's credentials are checked too).
//
// File mode. The server empties NAME.R and NAME.W, writes "connected" into
// NAME.W and waits for the client's "connected" in NAME.R; each side then
// reads its file from its own position. The handshake is consumed as
// exactly its 9 bytes, so data that a fast partner wrote right behind it is
// not swallowed with it.
//
// Handles are positive integers that are never reused within a run, so a
// handle closed by a window handler while an outer operation waits is seen
// as gone when the wait looks again.
#include "bifs/pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bifs/args.h"
#include "bifs/bifs.h"
#include "bifs/paths.h"
#include "bifs/platform.h"
#include "base/process.h"
#include "vm/errors.h"
#include "vm/interp.h"
#include "vm/operands.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {

constexpr int32_t role_server = -2;
constexpr int32_t role_client = -3;
// Between two attempts of a wait: long enough not to spin, short enough that
// windows stay responsive (the fd wakes the wait at once when it is ready).
constexpr int wait_slice_ms = 10;
// One read hands over at most this much; the rest waits for the next read.
constexpr int32_t read_chunk_max = 1 << 20;
// Names longer than this are refused before any system call sees them.
constexpr size_t name_max = 4096;
const char handshake[] = "connected";
constexpr size_t handshake_len = 9;

enum class pipe_mode { unchosen, socket, file };

struct pipe_record {
    int32_t role = 0;
    // socket mode
    int sock = -1;
    int lock = -1;  // server: the per-name lock, held while the pipe lives
    std::string listening;  // server still waiting: its socket file
    // file mode
    int rfd = -1, wfd = -1;
    std::string rname, wname;
};

struct pipes_state {
    pipe_mode mode = pipe_mode::unchosen;
    std::map<int32_t, std::unique_ptr<pipe_record>> records;
    int32_t next_handle = 1;
};
pipes_state pipes;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void discard(pipe_record& r) {
    // A server that never got its partner takes its socket file away (it
    // still holds the lock, so the file is its own).
    if (!r.listening.empty()) unlink(r.listening.c_str());
    r.listening.clear();
    if (r.sock >= 0) shutdown(r.sock, SHUT_RDWR);
    close_fd(r.sock);
    close_fd(r.lock);
    close_fd(r.rfd);
    close_fd(r.wfd);
}

pipe_mode chosen_mode() {
    if (pipes.mode == pipe_mode::unchosen) {
        const char* v = std::getenv("YB_PIPES");
        std::string s = v ? v : "";
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (s == "file") pipes.mode = pipe_mode::file;
        else if (s == "socket") pipes.mode = pipe_mode::socket;
        else pipes.mode = platform_family_probe() == platform_family::nt ? pipe_mode::socket : pipe_mode::file;
        debug_log("pipes: %s mode", pipes.mode == pipe_mode::file ? "file" : "socket");
    }
    return pipes.mode;
}

// The record of handle h, or nullptr; looked up afresh after every pump.
pipe_record* record_of(int32_t h) {
    auto it = pipes.records.find(h);
    return it == pipes.records.end() ? nullptr : it->second.get();
}

int32_t keep_record(std::unique_ptr<pipe_record> r) {
    int32_t h = pipes.next_handle++;
    if (pipes.next_handle <= 0) pipes.next_handle = 1;
    pipes.records[h] = std::move(r);
    return h;
}

// One pause of a wait: window events first, then up to a slice on the fd.
void wait_turn(int fd, short events) {
    pump_messages();
    if (fd < 0) {
        timespec t{0, 2'000'000};
        nanosleep(&t, nullptr);
        return;
    }
    pollfd p{fd, events, 0};
    poll(&p, 1, wait_slice_ms);
}

std::string channel_name(const std::string& name) { return "\\\\.\\pipe\\" + name; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

uint64_t fnv1a64(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

bool private_folder(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Makes `path` a folder only the user can enter; false (logged) when it is
// something else.
bool ensure_private_folder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        debug_log("pipes: cannot create %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    if (!private_folder(path)) {
        debug_log("pipes: %s is not a folder of this user with mode 0700; not used", path.c_str());
        return false;
    }
    return true;
}

bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
}

bool make_address(const std::string& path, sockaddr_un& a) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.data(), path.size());
    return true;
}

// --- socket mode --------------------------------------------------------------

// A connect to `path`: 1 something listens, 0 nothing does (ECONNREFUSED:
// a stale socket file), -1 another failure.
int probe_listener(const std::string& path) {
    sockaddr_un a;
    if (!make_address(path, a)) return -1;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return -1;
    int rc = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int e = errno;
    ::close(s);
    if (rc == 0 || e == EAGAIN) return 1;
    return e == ECONNREFUSED ? 0 : -1;
}

// Whether a socket listens at `path`: 1 yes, 0 no (a stale socket file).
// Read from the kernel's table of Unix sockets, so that a foreign server
// is not handed a connection that closes at once; a connect decides only
// where that table cannot be read.
int listener_at(const std::string& path) {
    FILE* f = std::fopen("/proc/net/unix", "re");
    if (!f) return probe_listener(path) == 0 ? 0 : 1;
    constexpr unsigned long accepting = 0x10000;  // __SO_ACCEPTCON: listen() was called
    char line[512];
    int found = 0;
    bool header = true;
    while (std::fgets(line, sizeof line, f)) {
        if (header) {
            header = false;
            continue;
        }
        unsigned long flags = 0;
        char bound[256] = "";
        // Num RefCount Protocol Flags Type St Inode Path
        if (std::sscanf(line, "%*s %*s %*s %lx %*s %*s %*s %255s", &flags, bound) == 2 && path == bound &&
            (flags & accepting)) {
            found = 1;
            break;
        }
    }
    std::fclose(f);
    return found;
}

void socket_open(const std::string& name, vmaddr handle) {
    std::string cn = channel_name(name);
    auto fail = [&](int e, const char* why) {
        debug_log("CreateNamedPipe error: %d %s", e, cn.c_str());
        if (why) debug_log("pipes: %s", why);
        set_integer(handle, -1);
    };
    std::string path = name.empty() ? std::string() : pipe_socket_path(name);
    if (path.empty()) return fail(EINVAL, name.empty() ? "empty pipe name" : "no usable socket path");
    auto rec = std::make_unique<pipe_record>();
    rec->role = role_server;

    // The lock makes the stale-socket check and the bind one step, and keeps
    // a second server of this name out for as long as this pipe lives.
    std::string folder = path.substr(0, path.rfind('/'));
    std::string locks = folder + "/.locks";
    if (!ensure_private_folder(locks)) return fail(EACCES, "no lock folder");
    std::string lock_path = locks + path.substr(path.rfind('/'));
    rec->lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (rec->lock < 0) return fail(errno, "cannot open the lock file");
    if (flock(rec->lock, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        discard(*rec);
        return fail(e == EWOULDBLOCK ? EBUSY : e, "another server has this pipe");
    }

    sockaddr_un a;
    make_address(path, a);
    rec->sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (rec->sock < 0) {
        int e = errno;
        discard(*rec);
        return fail(e, nullptr);
    }
    mode_t old_mask = umask(0177);  // the socket file: 0600
    int rc = bind(rec->sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rc != 0 && errno == EADDRINUSE) {
        struct stat st;
        int live = listener_at(path);
        // A server binds before it listens: a socket file made just now
        // without a listener is given a moment before it counts as stale.
        auto young = [&] {
            timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            double age = double(now.tv_sec - st.st_ctim.tv_sec) + 1e-9 * double(now.tv_nsec - st.st_ctim.tv_nsec);
            return age < 0.5;
        };
        for (int i = 0; i < 50 && live == 0 && lstat(path.c_str(), &st) == 0 && young(); ++i) {
            timespec t{0, 20'000'000};
            nanosleep(&t, nullptr);
            live = listener_at(path);
        }
        if (live == 0 && lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid()) {
            debug_log("pipes: removing stale socket %s", path.c_str());
            unlink(path.c_str());
            rc = bind(rec->sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            errno = live == 1 ? EBUSY : EADDRINUSE;
        }
    }
    umask(old_mask);
    if (rc != 0 || listen(rec->sock, 4) != 0) {
        int e = errno;
        discard(*rec);
        return fail(e, e == EBUSY ? "another program listens on this pipe" : nullptr);
    }
    debug_log("pipes: %s listens at %s", cn.c_str(), path.c_str());
    rec->listening = path;

    // Read everything before pumping: a window handler may run B-code now.
    int32_t h = keep_record(std::move(rec));
    for (;;) {
        pipe_record* r = record_of(h);
        if (!r) {
            debug_log("pipes: %s closed while waiting for a partner", cn.c_str());
            return;
        }
        int c = accept4(r->sock, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) {
            if (!peer_is_same_user(c)) {
                debug_log("pipes: %s: a peer of another user refused", cn.c_str());
                ::close(c);
                continue;
            }
            // One instance: stop listening and take the name away.
            unlink(path.c_str());
            r->listening.clear();
            ::close(r->sock);
            r->sock = c;
            set_integer(handle, h);
            return;
        }
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
            int e = errno;
            discard(*r);
            pipes.records.erase(h);
            return fail(e, "accept failed");
        }
        wait_turn(r->sock, POLLIN);
    }
}

void socket_connect(const std::string& name, vmaddr handle) {
    std::string cn = channel_name(name);
    std::string path = name.empty() ? std::string() : pipe_socket_path(name);
    sockaddr_un a;
    if (!make_address(path, a)) {
        debug_log("CreateFile error: %d %s", ENOENT, cn.c_str());
        set_integer(handle, -1);
        return;
    }
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        debug_log("CreateFile error: %d %s", errno, cn.c_str());
        if (s >= 0) ::close(s);
        set_integer(handle, -1);
        return;
    }
    if (!peer_is_same_user(s)) {
        debug_log("CreateFile error: %d %s (the listener belongs to another user)", EACCES, cn.c_str());
        ::close(s);
        set_integer(handle, -1);
        return;
    }
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    auto rec = std::make_unique<pipe_record>();
    rec->role = role_client;
    rec->sock = s;
    set_integer(handle, keep_record(std::move(rec)));
}

// --- file mode ----------------------------------------------------------------

// TMP, else TEMP; on a system where neither is usually set, the system's
// temporary directory (TMPDIR, else /tmp) instead of the root, where a user
// cannot create files.
std::string temp_directory() {
    for (const char* v : {"TMP", "TEMP"})
        if (const char* d = std::getenv(v); d && *d) return d;
    if (const char* d = std::getenv("TMPDIR"); d && *d) return d;
    return "/tmp";
}

// Opens one of the two files; refuses anything but a regular file of this
// user, so a planted link or another user's file is never emptied.
int open_pipe_file(const std::string& name, bool create) {
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    int fd = ::open(host_path(name).c_str(), flags, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    if (create && ftruncate(fd, 0) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool write_all_fd(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += k;
        n -= size_t(k);
    }
    return true;
}

// Waits for the partner's 9 handshake bytes; false (logged) on a read error
// or when the pipe was closed meanwhile.
bool file_wait_handshake(int32_t h) {
    char got[handshake_len];
    size_t have = 0;
    while (have < handshake_len) {
        pipe_record* r = record_of(h);
        if (!r) return false;
        ssize_t k = read(r->rfd, got + have, handshake_len - have);
        if (k < 0 && errno != EINTR) {
            debug_log("error connecting: %d", errno);
            return false;
        }
        if (k > 0) have += size_t(k);
        else wait_turn(-1, 0);
    }
    if (std::memcmp(got, handshake, handshake_len) != 0)
        debug_log("pipes: the partner's first 9 bytes were not \"connected\"");
    return true;
}

void file_open_or_connect(const std::string& name, vmaddr handle, bool server) {
    auto rec = std::make_unique<pipe_record>();
    rec->role = server ? role_server : role_client;
    std::string dir = temp_directory();
    std::string r_name = dir + "\\" + name + ".R", w_name = dir + "\\" + name + ".W";
    // The server reads NAME.R and writes NAME.W; the client the other way.
    rec->rname = server ? r_name : w_name;
    rec->wname = server ? w_name : r_name;
    rec->rfd = open_pipe_file(rec->rname, server);
    if (rec->rfd < 0) {
        debug_log("error creating read file: %s %d %d", rec->rname.c_str(), -1, errno);
        set_integer(handle, -1);
        return;
    }
    rec->wfd = open_pipe_file(rec->wname, server);
    if (rec->wfd < 0) {
        debug_log("error creating write file: %s %d %d", rec->wname.c_str(), -1, errno);
        discard(*rec);
        set_integer(handle, -1);
        return;
    }
    int32_t h = keep_record(std::move(rec));
    pipe_record* r = record_of(h);
    if (server) {
        if (!write_all_fd(r->wfd, reinterpret_cast<const uint8_t*>(handshake), handshake_len) ||
            fsync(r->wfd) != 0)
            debug_log("error writing: %d", errno);
    }
    if (!file_wait_handshake(h)) {
        if ((r = record_of(h))) {
            discard(*r);
            pipes.records.erase(h);
        }
        set_integer(handle, -1);
        return;
    }
    r = record_of(h);
    if (!server) {
        if (!write_all_fd(r->wfd, reinterpret_cast<const uint8_t*>(handshake), handshake_len) ||
            fsync(r->wfd) != 0)
            debug_log("error writing: %d", errno);
    }
    set_integer(handle, h);
}

// --- the operations -------------------------------------------------------------

void op_read(int32_t h, int32_t count, vmaddr data) {
    bool sockets = pipes.mode == pipe_mode::socket;
    if (count <= 0) {
        debug_log("ReadFile buf too large: %d", count);
        string_set_bytes(data, "", 0);
        return;
    }
    // Never more than the variable can hold: bytes taken from the channel
    // must not be lost to a length error.
    int32_t n = std::min({count, read_chunk_max, std::max(cell_maxlen(data), 1)});
    std::vector<uint8_t> buf;
    try {
        buf.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        debug_log("ReadFile buf too large: %d", count);
        string_set_bytes(data, "", 0);
        return;
    }
    for (;;) {
        pipe_record* r = record_of(h);
        if (!r) {
            debug_log("pipes: handle %d closed during a read", h);
            string_set_bytes(data, "", 0);
            return;
        }
        int fd = sockets ? r->sock : r->rfd;
        ssize_t k = sockets ? recv(fd, buf.data(), buf.size(), MSG_DONTWAIT) : read(fd, buf.data(), buf.size());
        if (k > 0) {
            string_set_bytes(data, buf.data(), int32_t(k));
            return;
        }
        if (k == 0 && sockets) {
            // The partner has gone: a named pipe reports a broken pipe.
            debug_log("ReadFile error: %d %d", EPIPE, h);
            string_set_bytes(data, "", 0);
            return;
        }
        if (k < 0 && errno != EAGAIN && errno != EINTR) {
            if (sockets) debug_log("ReadFile error: %d %d", errno, h);
            else debug_log("error reading pipe: %d", errno);
            string_set_bytes(data, "", 0);
            return;
        }
        wait_turn(sockets ? fd : -1, POLLIN);
    }
}

void op_write(int32_t h, vmaddr data_cell) {
    bool sockets = pipes.mode == pipe_mode::socket;
    // The block stays alive while the write waits, whatever handlers do.
    string_hold hold(cell_block(data_cell));
    str_bytes b = string_bytes(hold.block);
    size_t done = 0;
    while (done < b.n) {
        pipe_record* r = record_of(h);
        if (!r) {
            debug_log("pipes: handle %d closed during a write", h);
            return;
        }
        int fd = sockets ? r->sock : r->wfd;
        ssize_t k = sockets ? send(fd, b.p + done, b.n - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                            : write(fd, b.p + done, b.n - done);
        if (k > 0) {
            done += size_t(k);
            continue;
        }
        if (k < 0 && (errno == EAGAIN || errno == EINTR)) {
            wait_turn(sockets ? fd : -1, POLLOUT);
            continue;
        }
        if (sockets) debug_log("WriteFile error: %d %d", errno, h);
        else debug_log("error writing: %d", errno);
        return;
    }
}

void op_flush(int32_t h) {
    pipe_record* r = record_of(h);
    if (pipes.mode == pipe_mode::file) {
        if (fsync(r->wfd) != 0) debug_log("error writing: %d", errno);
        return;
    }
    // Like flushing a named pipe: back when the partner has read everything
    // (the bytes it has not read are still charged to this socket), or gone.
    for (;;) {
        if (!(r = record_of(h))) return;
        int queued = 0;
        if (ioctl(r->sock, SIOCOUTQ, &queued) != 0 || queued <= 0) return;
        pollfd p{r->sock, POLLOUT, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) return;
        pump_messages();
        timespec t{0, 1'000'000};
        nanosleep(&t, nullptr);
    }
}

void op_close(int32_t h, vmaddr handle) {
    pipe_record* r = record_of(h);
    if (r->sock >= 0) {
        // The server disconnects its partner first; the client just closes.
        if (r->role == role_server && shutdown(r->sock, SHUT_RDWR) != 0 && errno != ENOTCONN) {
            debug_log("Disconnect error: %d %d", errno, h);
            set_integer(handle, -1);
            return;
        }
        int fd = r->sock;
        r->sock = -1;
        if (::close(fd) != 0) {
            debug_log("CloseHandle error: %d %d", errno, h);
            discard(*r);
            pipes.records.erase(h);
            set_integer(handle, -1);
            return;
        }
    }
    discard(*r);  // the lock, or the two files (which stay on disk)
    pipes.records.erase(h);
    set_integer(handle, 0);
}

}  // namespace

std::string pipe_socket_folder() {
    std::string folder;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/' && private_folder(xdg)) {
        folder = std::string(xdg) + "/yb-pipes";
    } else {
        const char* t = std::getenv("TMPDIR");
        std::string tmp = t && t[0] == '/' ? t : "/tmp";
        folder = tmp + "/yb-pipes-" + std::to_string(geteuid());
    }
    return ensure_private_folder(folder) ? folder : std::string();
}

std::string pipe_socket_leaf(std::string_view name, size_t folder_length) {
    static const char hex[] = "0123456789ABCDEF";
    std::string low = lower(name), leaf;
    for (size_t i = 0; i < low.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(low[i]);
        bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                    (c == '.' && i > 0);
        if (keep) {
            leaf += char(c);
        } else {
            leaf += '%';
            leaf += hex[c >> 4];
            leaf += hex[c & 15];
        }
    }
    if (folder_length + 1 + leaf.size() < sizeof(sockaddr_un::sun_path)) return leaf;
    uint64_t h = fnv1a64(low);
    leaf = "~";
    for (int i = 15; i >= 0; --i) leaf += hex[(h >> (4 * i)) & 15];
    return leaf;
}

std::string pipe_socket_path(std::string_view name) {
    std::string folder = pipe_socket_folder();
    if (folder.empty()) return {};
    std::string path = folder + "/" + pipe_socket_leaf(name, folder.size());
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        debug_log("pipes: the folder %s is too long for a socket address", folder.c_str());
        return {};
    }
    return path;
}

void pipes_reset() {
    for (auto& [h, r] : pipes.records) discard(*r);
    pipes = pipes_state{};
}

// Bif 408 (S operation, S name, N count, S data, N handle).
void bif_pipe_operation() {
    vmaddr op_cell = string_operand();
    vmaddr name_cell = string_operand();
    int32_t count = num_to_int(number_operand());
    vmaddr data = string_operand();
    vmaddr handle = number_operand();

    std::string op = lower(name_from_cell(op_cell, 64));
    if (op.empty()) {
        set_integer(handle, -1);
        return;
    }
    std::string name = name_from_cell(name_cell, name_max);
    int32_t h = num_to_int(handle);
    bool file_mode = chosen_mode() == pipe_mode::file;

    if (op == "open" || op == "connect") {
        bool server = op == "open";
        if (file_mode) file_open_or_connect(name, handle, server);
        else if (server) socket_open(name, handle);
        else socket_connect(name, handle);
        return;
    }
    bool known = op == "close" || op == "read" || op == "write" || op == "flush";
    if (!known) {
        debug_log("unknown operation %s", op.c_str());
        return;
    }
    if (!record_of(h)) {
        // A handle that names no open pipe touches nothing.
        debug_log("pipes: %s with handle %d, which names no open pipe", op.c_str(), h);
        if (op == "close") set_integer(handle, -1);
        if (op == "read") string_set_bytes(data, "", 0);
        return;
    }
    if (op == "read") op_read(h, count, data);
    else if (op == "write") op_write(h, data);
    else if (op == "flush") op_flush(h);
    else op_close(h, handle);
}
