#include "syscall_faults.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

extern "C" {
int __real_open(const char* path, int flags, ...);
FILE* __real_fopen(const char* path, const char* mode);
ssize_t __real_read(int fd, void* buf, size_t n);
ssize_t __real_write(int fd, const void* buf, size_t n);
int __real_socket(int domain, int type, int protocol);
int __real_connect(int fd, const sockaddr* a, socklen_t n);
int __real_bind(int fd, const sockaddr* a, socklen_t n);
int __real_listen(int fd, int backlog);
int __real_accept4(int fd, sockaddr* a, socklen_t* n, int flags);
ssize_t __real_send(int fd, const void* buf, size_t n, int flags);
ssize_t __real_recv(int fd, void* buf, size_t n, int flags);
int __real_tcgetattr(int fd, termios* t);
int __real_tcsetattr(int fd, int when, const termios* t);
int __real_ioctl(int fd, unsigned long request, ...);
}

namespace {

constexpr int call_kinds = int(sys_call::count_);
// The peer threads of some tests make these calls too: counters are atomic.
std::atomic<int64_t> calls[call_kinds];
std::atomic<int64_t> countdown[call_kinds];
sys_fault faults[call_kinds];

// Whether this call of c is the one to fail.
bool failing(sys_call c) {
    const int i = int(c);
    calls[i]++;
    if (countdown[i].load() <= 0) return false;
    return --countdown[i] == 0;
}

template <class T>
T fail_with(sys_call c, T value) {
    errno = faults[int(c)].err;
    return value;
}

bool short_one(sys_call c) { return faults[int(c)].short_transfer; }

}  // namespace

int64_t sys_calls(sys_call c) { return calls[int(c)].load(); }

void sys_fail_at(sys_call c, int64_t k, sys_fault f) {
    faults[int(c)] = f;
    countdown[int(c)] = k;
}

void sys_faults_clear() {
    for (auto& c : countdown) c = 0;
}

const char* sys_call_name(sys_call c) {
    static const char* names[] = {"open", "fopen", "read", "write", "socket", "connect", "bind",
                                  "listen", "accept4", "send", "recv", "tcgetattr", "tcsetattr", "ioctl"};
    return names[int(c)];
}

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = mode_t(va_arg(ap, int));
        va_end(ap);
    }
    if (failing(sys_call::open)) return fail_with(sys_call::open, -1);
    return __real_open(path, flags, mode);
}

FILE* __wrap_fopen(const char* path, const char* mode) {
    if (failing(sys_call::fopen)) return fail_with<FILE*>(sys_call::fopen, nullptr);
    return __real_fopen(path, mode);
}

ssize_t __wrap_read(int fd, void* buf, size_t n) {
    if (failing(sys_call::read)) {
        if (!short_one(sys_call::read)) return fail_with<ssize_t>(sys_call::read, -1);
        if (n > 1) n = 1;
    }
    return __real_read(fd, buf, n);
}

ssize_t __wrap_write(int fd, const void* buf, size_t n) {
    if (failing(sys_call::write)) {
        if (!short_one(sys_call::write)) return fail_with<ssize_t>(sys_call::write, -1);
        if (n > 1) n = 1;
    }
    return __real_write(fd, buf, n);
}

int __wrap_socket(int domain, int type, int protocol) {
    if (failing(sys_call::socket)) return fail_with(sys_call::socket, -1);
    return __real_socket(domain, type, protocol);
}

int __wrap_connect(int fd, const sockaddr* a, socklen_t n) {
    if (failing(sys_call::connect)) return fail_with(sys_call::connect, -1);
    return __real_connect(fd, a, n);
}

int __wrap_bind(int fd, const sockaddr* a, socklen_t n) {
    if (failing(sys_call::bind)) return fail_with(sys_call::bind, -1);
    return __real_bind(fd, a, n);
}

int __wrap_listen(int fd, int backlog) {
    if (failing(sys_call::listen)) return fail_with(sys_call::listen, -1);
    return __real_listen(fd, backlog);
}

int __wrap_accept4(int fd, sockaddr* a, socklen_t* n, int flags) {
    if (failing(sys_call::accept4)) return fail_with(sys_call::accept4, -1);
    return __real_accept4(fd, a, n, flags);
}

ssize_t __wrap_send(int fd, const void* buf, size_t n, int flags) {
    if (failing(sys_call::send)) {
        if (!short_one(sys_call::send)) return fail_with<ssize_t>(sys_call::send, -1);
        if (n > 1) n = 1;
    }
    return __real_send(fd, buf, n, flags);
}

ssize_t __wrap_recv(int fd, void* buf, size_t n, int flags) {
    if (failing(sys_call::recv)) {
        if (!short_one(sys_call::recv)) return fail_with<ssize_t>(sys_call::recv, -1);
        if (n > 1) n = 1;
    }
    return __real_recv(fd, buf, n, flags);
}

int __wrap_tcgetattr(int fd, termios* t) {
    if (failing(sys_call::tcgetattr)) return fail_with(sys_call::tcgetattr, -1);
    return __real_tcgetattr(fd, t);
}

int __wrap_tcsetattr(int fd, int when, const termios* t) {
    if (failing(sys_call::tcsetattr)) return fail_with(sys_call::tcsetattr, -1);
    return __real_tcsetattr(fd, when, t);
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (failing(sys_call::ioctl)) return fail_with(sys_call::ioctl, -1);
    return __real_ioctl(fd, request, arg);
}

}  // extern "C"
