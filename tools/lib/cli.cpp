/*
 * Gives the command-line tools one way to report errors, print help and move whole files in and
 * out. Messages go to standard error with the program name in front and their variable text
 * escaped, and the reporting functions return the exit status so a caller can return it directly.
 * init sets the name they share, so it should run before the first message. File functions return
 * false with a bare reason and leave naming the file to the caller.
 */
#include "cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef YB_VERSION
#define YB_VERSION "unknown"
#endif

namespace cli {

namespace {

// The pointer is kept, not the text, so the string given to init must live as long as messages may
// be printed.
const char* program_name = "yb-tool";

std::string sys(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// write may take fewer bytes than asked, for instance on a pipe, so the loop goes on from where it
// stopped.
bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += k;
        n -= size_t(k);
    }
    return true;
}

// Appends to what bytes already holds, so the caller clears it first. On an error, the part
// already read stays there.
bool read_all(int fd, std::vector<uint8_t>& bytes) {
    uint8_t buf[1 << 16];
    for (;;) {
        ssize_t k = ::read(fd, buf, sizeof buf);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (k == 0) return true;
        bytes.insert(bytes.end(), buf, buf + k);
    }
}

// Length of the valid UTF-8 sequence at s[i] (0 when it is not one).
size_t utf8_length(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    // Continuation bytes have the form 10xxxxxx. For C3 A9 the lead byte gives n = 2, and A9 & C0
    // is 80, so the pair passes.
    for (size_t k = 1; k < n; k++)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    // This byte exists because n is at least 2 here. The lead bytes below allow a narrower range
    // for it: E0 80 80 has well-formed continuation bytes but is refused, since 80 is below A0.
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if (c == 0xE0 && c1 < 0xA0) return 0;                 // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;                // surrogates
    if (c == 0xF0 && c1 < 0x90) return 0;                 // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;                // past U+10FFFF
    return n;
}

}  // namespace

const char* version() { return YB_VERSION; }

void init(const char* program) { program_name = program; }
const char* program() { return program_name; }

// Keeps a message on one line and control codes away from the terminal: a newline inside a file
// name is shown as \x0A. A backslash is not doubled, so the result is for reading and cannot be
// turned back reliably.
std::string escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            i++;
            continue;
        }
        if (size_t n = c >= 0x80 ? utf8_length(s, i) : 0) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
        i++;
    }
    return out;
}

int fail(std::string_view reason) {
    std::fprintf(stderr, "%s: %s\n", program_name, escape(reason).c_str());
    return status_failure;
}

int fail(std::string_view file, std::string_view reason) {
    std::fprintf(stderr, "%s: %s: %s\n", program_name, escape(file).c_str(), escape(reason).c_str());
    return status_failure;
}

int usage_error(std::string_view reason) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program_name, escape(reason).c_str(), program_name);
    return status_usage;
}

int print_help(std::string_view text) {
    bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // Output is buffered, so a full disk may show only at the flush. The flush stands first in the
    // test so that it runs even after a short write.
    if (std::fflush(stdout) != 0 || !ok) return fail("standard output", sys("cannot write"));
    return 0;
}

int print_version() {
    std::string v = std::string(program_name) + " (Yarrow BASIC run-time) " + version() + "\n";
    return print_help(v);
}

// Replaces the contents of bytes. Error texts are made before the descriptor is closed, because
// close may change errno.
bool read_input(const std::string& path, std::vector<uint8_t>& bytes, std::string& err) {
    bytes.clear();
    if (path == "-") {
        if (!read_all(0, bytes)) {
            err = sys("cannot read");
            return false;
        }
        return true;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = sys("cannot open");
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        err = sys("cannot read");
        ::close(fd);
        return false;
    }
    // Opening a directory for reading succeeds, so it is caught here to give a clear reason.
    if (S_ISDIR(st.st_mode)) {
        err = "is a directory";
        ::close(fd);
        return false;
    }
    // The size is only a hint that saves reallocation; read_all goes on to the end of the file
    // even if it has grown since.
    if (S_ISREG(st.st_mode)) bytes.reserve(size_t(st.st_size));
    bool ok = read_all(fd, bytes);
    if (!ok) err = sys("cannot read");
    ::close(fd);
    return ok;
}

// Takes one of three ways: standard output, writing straight into an existing device or pipe, or a
// temporary file renamed into place. Only the last keeps the old contents when a write fails.
bool write_output(const std::string& path, const std::vector<uint8_t>& bytes, bool executable,
                  std::string& err) {
    if (path == "-") {
        if (!write_all(1, bytes.data(), bytes.size())) {
            err = sys("cannot write");
            return false;
        }
        return true;
    }
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        err = "is a directory";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe: there is nothing to rename over.
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            err = sys("cannot open");
            return false;
        }
        bool ok = write_all(fd, bytes.data(), bytes.size());
        if (!ok) err = sys("cannot write");
        // close can report a write error that was held back. The test of ok keeps an earlier
        // reason from being replaced.
        if (::close(fd) != 0 && ok) {
            err = sys("cannot write");
            ok = false;
        }
        return ok;
    }
    // The temporary file is made in the target's own directory because rename cannot cross file
    // systems.
    std::string tmp = path + ".tmpXXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        err = sys("cannot create a temporary file beside it");
        return false;
    }
    bool ok = write_all(fd, bytes.data(), bytes.size());
    if (!ok) err = sys("cannot write");
    if (ok) {
        // mkstemp makes the file 0600; give it what a plain create would get.
        mode_t mask = umask(0);
        // The mask can be read only by setting it, so it is put back at once. For that moment the
        // whole process has mask 0, which matters if another thread creates files.
        umask(mask);
        // With a umask of 022 an executable gets 0755 and another file 0644.
        if (fchmod(fd, (executable ? 0777 : 0666) & ~mask) != 0) {
            err = sys("cannot set the file mode");
            ok = false;
        }
    }
    if (::close(fd) != 0 && ok) {
        err = sys("cannot write");
        ok = false;
    }
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
        err = sys("cannot rename the temporary file over it");
        ok = false;
    }
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// Compares device and inode, so two links to one file are recognized. An output that does not
// exist yet fails stat and counts as different, and so does a shared device such as /dev/null.
bool same_file(const std::string& input, const std::string& output) {
    if (input == "-" || output == "-") return false;
    if (input == output) return true;
    struct stat a, b;
    if (::stat(input.c_str(), &a) != 0 || ::stat(output.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && S_ISREG(a.st_mode);
}

// Keeps the final slash, so a file name can be appended directly: /opt/yb/ybasm gives /opt/yb/.
// The result is empty when the link cannot be read. readlink adds no terminating NUL, hence the
// string is built from the returned length.
std::string self_dir() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "";
    std::string self(buf.data(), size_t(n));
    size_t slash = self.rfind('/');
    return slash == std::string::npos ? "" : self.substr(0, slash + 1);
}

}  // namespace cli
