/*
 * Joins a runtime, an image and a trailer into one executable and finds the image again from the
 * end of such a file. Regular files are read by position, trailer first, so the runtime in front
 * is skipped; standard input, pipes and devices are read whole and searched in memory. The inner
 * functions give a bare reason and the outer ones put the path before it. Binding can first strip
 * symbols from an ELF runtime, which has to happen before the image is appended.
 */
#include "bound.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that strip runs
// with the tool's own environment.
extern char** environ;

#include "cli.h"
#include "startup/trailer.h"

namespace {

// Reads exactly n bytes or fails; reaching the end of the file early is a failure. pread takes its
// own offset, so the descriptor's position does not move and calls may come in any order. Short
// reads go round the loop again, and an interrupted call is repeated.
bool read_at(int fd, uint8_t* p, size_t n, off_t at) {
    while (n) {
        ssize_t k = ::pread(fd, p, n, at);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
        at += k;
    }
    return true;
}

// Reads errno, so it must run before close or another call that may change it.
std::string sys_reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& err) {
    if (cli::read_input(path, bytes, err)) return true;
    err = path + ": " + err;
    return false;
}

bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& bytes,
                       bool executable, std::string& err) {
    if (cli::write_output(path, bytes, executable, err)) return true;
    err = path + ": " + err;
    return false;
}

// The size test comes first because the pointer arithmetic would otherwise start before the
// buffer. The magic is the last part of the trailer, so it is compared at the very end of the
// bytes.
bool has_trailer(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= trailer_size &&
           trailer_magic_matches(bytes.data() + bytes.size() - trailer_magic_size);
}

// Works backwards from the end: with 1000 bytes before the trailer and a stored length of 300, the
// image starts at offset 700. A length of 1000 gives offset 0, an image with no runtime before it,
// and is accepted.
bool locate_image(const std::vector<uint8_t>& bound, size_t& offset, size_t& len,
                  std::string& err) {
    if (!has_trailer(bound)) {
        err = "no bound image (the file does not end in the OS2Magic trailer)";
        return false;
    }
    uint32_t l = trailer_image_len(bound.data() + bound.size() - trailer_size);
    size_t room = bound.size() - trailer_size;
    // Without this test the subtraction below would wrap round to a huge offset.
    if (l > room) {
        err = "damaged trailer: image length " + std::to_string(l) + " runs past the start of the file (" +
              std::to_string(room) + " bytes before the trailer)";
        return false;
    }
    offset = room - l;
    len = l;
    return true;
}

// The image length is cast to 32 bits for the trailer, so the caller must have checked that it
// fits, as bind_with_runtime does.
std::vector<uint8_t> make_bound(const std::vector<uint8_t>& runtime,
                                const std::vector<uint8_t>& image) {
    std::vector<uint8_t> out;
    out.reserve(runtime.size() + image.size() + trailer_size);
    out.insert(out.end(), runtime.begin(), runtime.end());
    out.insert(out.end(), image.begin(), image.end());
    uint8_t t[trailer_size];
    trailer_make(t, uint32_t(image.size()));
    out.insert(out.end(), t, t + trailer_size);
    return out;
}

// Two paths can be at fault. read_file has already named the runtime in its reason, so the output
// path is added only to errors from the binding step.
bool bind_executable(const std::string& runtime_path, const std::vector<uint8_t>& image,
                     const std::string& out_path, std::string& err) {
    std::vector<uint8_t> runtime;
    if (!read_file(runtime_path, runtime, err)) return false;
    if (bind_with_runtime(runtime, image, out_path, err)) return true;
    err = out_path + ": " + err;
    return false;
}

bool bind_with_runtime(const std::vector<uint8_t>& runtime, const std::vector<uint8_t>& image,
                       const std::string& out_path, std::string& err) {
    if (image.size() > 0xFFFFFFFFu) {
        err = "image too large for the trailer's 32-bit length";
        return false;
    }
    return cli::write_output(out_path, make_bound(runtime, image), true, err);
}

namespace {

// Reads the tail of an open file: the image of a bound file, found through
// its trailer without reading what comes before it. `found` is false when
// there is no trailer (err is then empty); a trailer whose length runs
// past the start of the file fails with a reason.
bool read_bound_tail(int fd, off_t size, std::vector<uint8_t>& image, bool& found, std::string& err) {
    // Cleared first, so a file without a trailer returns true with found false and the image
    // untouched. That is an answer, not an error, and the caller decides what it means.
    found = false;
    uint8_t t[trailer_size];
    // A file shorter than a trailer cannot have one, and the read below would start at a negative
    // offset.
    if (size < off_t(trailer_size)) return true;
    if (!read_at(fd, t, trailer_size, size - off_t(trailer_size))) {
        err = sys_reason("cannot read");
        return false;
    }
    if (!trailer_magic_matches(t + trailer_size - trailer_magic_size)) return true;
    // Set before the length is checked, so a failure from here on reaches the caller with found
    // true. read_image_file uses that to tell a damaged bound file from a failed read of the
    // trailer itself.
    found = true;
    uint32_t len = trailer_image_len(t);
    uint64_t room = uint64_t(size) - trailer_size;
    if (len > room) {
        err = "damaged trailer: image length " + std::to_string(len) +
              " runs past the start of the file (" + std::to_string(room) + " bytes before the trailer)";
        return false;
    }
    image.resize(len);
    if (len && !read_at(fd, image.data(), len, off_t(room - len))) {
        err = sys_reason("cannot read");
        return false;
    }
    return true;
}

// Opens a regular file for the seeking readers; anything else is read
// whole by the caller (fd stays -1 without an error).
int open_seekable(const std::string& path, off_t& size, std::string& err) {
    // There are three outcomes: a descriptor the caller must close, -1 for input that has to be
    // read as a stream, and -2 for a failure with err set. Callers test for -2 before they treat a
    // negative value as a stream.
    if (path == "-") return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = sys_reason("cannot open");
        return -2;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? "is a directory" : sys_reason("cannot read");
        ::close(fd);
        return -2;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = st.st_size;
    return fd;
}

}  // namespace

// A missing or damaged trailer is not an error here, unlike in read_image_reason: the bytes are
// then returned whole with bound false.
bool read_image_file(const std::string& path, std::vector<uint8_t>& image, bool& bound, std::string& err) {
    bound = false;
    off_t size = 0;
    int fd = open_seekable(path, size, err);
    if (fd == -2) return false;
    if (fd >= 0) {
        bool ok = read_bound_tail(fd, size, image, bound, err);
        if (ok && !bound) {
            image.resize(size_t(size));
            ok = read_at(fd, image.data(), image.size(), 0);
            if (!ok) err = sys_reason("cannot read");
        }
        ::close(fd);
        // A damaged trailer: the file is shown as it is, an image or not.
        if (!ok && bound) {
            bound = false;
            return cli::read_input(path, image, err);
        }
        return ok;
    }
    std::vector<uint8_t> bytes;
    if (!cli::read_input(path, bytes, err)) return false;
    size_t off, len;
    std::string why;
    // The same choice as for a regular file, made in memory. The reason in why is dropped, because
    // a damaged trailer just means the whole input is shown.
    if (has_trailer(bytes) && locate_image(bytes, off, len, why)) {
        bound = true;
        image.assign(bytes.begin() + long(off), bytes.begin() + long(off + len));
    } else {
        image = std::move(bytes);
    }
    return true;
}

// Demands a bound file: a missing trailer and a damaged one both fail with a reason, and there is
// no fall back to the whole file.
bool read_image_reason(const std::string& path, std::vector<uint8_t>& image, std::string& err) {
    off_t size = 0;
    int fd = open_seekable(path, size, err);
    if (fd == -2) return false;
    if (fd >= 0) {
        bool found = false;
        bool ok = read_bound_tail(fd, size, image, found, err);
        ::close(fd);
        if (ok && !found) {
            err = "no bound image (the file does not end in the OS2Magic trailer)";
            ok = false;
        }
        return ok;
    }
    std::vector<uint8_t> bytes;
    if (!cli::read_input(path, bytes, err)) return false;
    size_t off, len;
    if (!locate_image(bytes, off, len, err)) return false;
    image.assign(bytes.begin() + long(off), bytes.begin() + long(off + len));
    return true;
}

bool extract_image(const std::string& bound_path, std::vector<uint8_t>& image, std::string& err) {
    if (read_image_reason(bound_path, image, err)) return true;
    err = bound_path + ": " + err;
    return false;
}

// ---------------------------------------------------------------- stripping

bool elf_has_symbols(const std::vector<uint8_t>& f) {
    // ELF64 little-endian only: the runtime we build. Anything else (a
    // Windows runtime, a script in a test) is taken as it is.
    if (f.size() < 64 || std::memcmp(f.data(), "\x7f" "ELF\x02\x01", 6) != 0) return false;
    // Values are put together byte by byte, so neither the host's byte order nor alignment
    // matters. These readers check no bounds; the 64-byte test above covers the ELF header, and
    // later reads rely on the table checks below.
    auto u16 = [&](size_t at) { return uint32_t(f[at] | f[at + 1] << 8); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at) | u16(at + 2) << 16); };
    auto u64 = [&](size_t at) { return uint64_t(u32(at)) | uint64_t(u32(at + 4)) << 32; };
    uint64_t shoff = u64(0x28);
    uint32_t shentsize = u16(0x3A), shnum = u16(0x3C), shstrndx = u16(0x3E);
    // The offset is compared with the file size before it is subtracted, so the last test cannot
    // wrap. Requiring shstrndx below shnum also turns away a file with no sections. After this
    // line, each section header lies inside the file.
    if (shentsize < 64 || shstrndx >= shnum || shoff > f.size() || uint64_t(shnum) * shentsize > f.size() - shoff)
        return false;
    uint64_t names_at = shoff + uint64_t(shstrndx) * shentsize;
    uint64_t names = u64(names_at + 0x18), names_size = u64(names_at + 0x20);
    if (names > f.size() || names_size > f.size() - names) return false;
    for (uint32_t i = 0; i < shnum; i++) {
        uint64_t h = shoff + uint64_t(i) * shentsize;
        uint32_t type = u32(h + 4), name = u32(h);
        // The dynamic symbol table has a different type and does not count: strip leaves it in
        // place, so counting it would make a stripped runtime look unstripped.
        if (type == 2) return true;  // SHT_SYMTAB
        if (name < names_size) {
            const char* n = reinterpret_cast<const char*>(f.data() + names + name);
            size_t room = size_t(names_size - name);
            // strnlen stopping short of room proves that the name ends inside the name table,
            // which makes the comparison valid. Six characters are compared, so .debug_info and
            // .debug_line both match.
            if (strnlen(n, room) < room && std::strncmp(n, ".debug", 6) == 0) return true;
        }
    }
    return false;
}

// Fails only when the runtime cannot be read. Trouble with stripping gives true with a warning,
// and runtime keeps the bytes first read.
bool read_runtime(const std::string& path, bool strip, std::vector<uint8_t>& runtime, std::string& warning,
                  std::string& err) {
    warning.clear();
    if (!cli::read_input(path, runtime, err)) return false;
    if (!strip || !elf_has_symbols(runtime)) return true;
    // strip(1) reads the runtime and writes a stripped copy into a
    // temporary file of ours; the runtime itself is never changed.
    std::error_code ec;
    // mkstemp needs the six X's and overwrites them in place with the name it chose, so tmp holds
    // the real path afterwards.
    std::string tmp = (std::filesystem::temp_directory_path(ec) / "yb-runtime-XXXXXX").string();
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        warning = "cannot strip the runtime (" + sys_reason("no temporary file") + "); it is bound as it is";
        return true;
    }
    ::close(fd);
    std::string in = path, out = tmp;
    char* argv[] = {const_cast<char*>("strip"), const_cast<char*>("--strip-all"), const_cast<char*>("-o"),
                    out.data(), in.data(), nullptr};
    pid_t pid;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid, "strip", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    // The order matters: waitpid runs only if the spawn succeeded, since pid is not set otherwise.
    // A strip that was killed by a signal or exited non-zero counts as failed.
    bool ok = rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::vector<uint8_t> stripped;
    std::string why;
    // The copy is read before the temporary file is removed, and an empty result counts as a
    // failure, so an empty runtime is never bound in place of the real one.
    if (ok) ok = cli::read_input(out, stripped, why) && !stripped.empty();
    ::unlink(tmp.c_str());
    if (!ok) {
        warning = rc != 0 ? "cannot run strip to strip the runtime; it is bound as it is"
                          : "strip failed on the runtime; it is bound as it is";
        return true;
    }
    runtime = std::move(stripped);
    return true;
}
