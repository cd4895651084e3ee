// Low-level file access: open, positioned read and write, close, text mode,
// delete, rename, the current directory and channel resolution.
//
// Nothing here buffers: every read and write goes to the system at an
// explicit position. Handles are POSIX descriptors; the run-time remembers
// which ones it handed out, and a bif given any other number fails with
// status 2 without touching the descriptor.
#include "bifs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "bifs/args.h"
#include "bifs/bifs.h"
#include "bifs/paths.h"
#include "vm/errors.h"
#include "vm/frames.h"
#include "vm/operands.h"
#include "vm/state.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {

// File names are cut to this many characters before use.
constexpr size_t file_name_max = 199;
constexpr size_t directory_max = 1023;

constexpr int32_t mode_text = 16384;
constexpr int32_t mode_binary = 32768;

struct handle_state {
    bool open = false;
    bool text = false;  // LF written as CR LF, CR LF read as LF
};
handle_state handles[file_handle_limit];

void set_size(vmaddr cell, off_t n) {
    if (n <= INT32_MAX) set_integer(cell, static_cast<int32_t>(n));
    else store_double(cell, static_cast<double>(n));
}

// Writes all n bytes at the file pointer; returns the status.
int32_t write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return file_status_from_errno(errno);
        }
        if (k == 0) return file_full;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return file_ok;
}

// Reads up to n bytes at the file pointer; returns the count or -1 (errno set).
ssize_t read_some(int fd, uint8_t* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t k = read(fd, p + got, n - got);
        if (k < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (k == 0) break;
        got += static_cast<size_t>(k);
    }
    return static_cast<ssize_t>(got);
}

// Text-mode read: n raw bytes are read and every CR LF becomes one LF, so
// the count can be smaller than what was read; only `count` bytes of the
// buffer are written. A CR that ends the run looks at the next byte of the
// file to decide.
ssize_t read_text(int fd, uint8_t* dst, size_t n) {
    std::vector<uint8_t> raw(n);
    ssize_t got = read_some(fd, raw.data(), n);
    if (got <= 0) return got;
    uint8_t* p = dst;
    size_t out = 0;
    for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
        if (raw[i] != '\r') {
            p[out++] = raw[i];
        } else if (i + 1 < static_cast<size_t>(got)) {
            if (raw[i + 1] == '\n') ++i;
            p[out++] = raw[i];
        } else {
            uint8_t next;
            ssize_t k = read_some(fd, &next, 1);
            if (k == 1 && next == '\n') {
                p[out++] = '\n';
            } else {
                p[out++] = '\r';
                if (k == 1) lseek(fd, -1, SEEK_CUR);
            }
        }
    }
    return static_cast<ssize_t>(out);
}

// Renames `from` to `to` (both as the program wrote them) without ever
// replacing another file: the original platform refuses a rename onto an
// existing name, and silently losing that file would be far worse.
int32_t rename_names(const std::string& from_name, const std::string& to_name) {
    std::string from = host_path(from_name);
    std::string to = host_path_for_new_name(to_name);
    struct stat src, dst;
    if (lstat(from.c_str(), &src) != 0) return file_status_from_errno(errno);
    auto same_file = [&](const struct stat& s) { return s.st_dev == src.st_dev && s.st_ino == src.st_ino; };
    if (lstat(to.c_str(), &dst) == 0) {
        if (same_file(dst) && from == to) return file_ok;
        return file_exists;
    }
    // A name that differs only in case is the same name to the program: a
    // rename onto it is refused unless it is the file itself (a change of case).
    std::string existing = host_path(to_name);
    if (lstat(existing.c_str(), &dst) == 0 && !same_file(dst)) return file_exists;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return file_ok;
    if (errno != EINVAL && errno != ENOSYS) return file_status_from_errno(errno);
    // The file system cannot refuse on its own; the test above has to do.
    if (rename(from.c_str(), to.c_str()) == 0) return file_ok;
    return file_status_from_errno(errno);
}

}  // namespace

int32_t file_status_from_errno(int e) {
    switch (e) {
    case EPERM: case EACCES: case EISDIR: case EROFS:
        return file_protected;
    case ENOENT: case ENODEV: case ENOTDIR: case ENAMETOOLONG:
        return file_missing;
    case EEXIST:
        return file_exists;
    case ENOSPC: case EDQUOT:
        return file_full;
    default:
        return file_trouble;
    }
}

bool file_handle_known(int32_t h) { return h >= 0 && h < file_handle_limit && handles[h].open; }

void file_handles_close_all() {
    for (int h = 0; h < file_handle_limit; ++h) {
        if (!handles[h].open) continue;
        close(h);
        handles[h] = {};
    }
}

int file_delete_errno(const std::string& name) {
    std::string path = host_path(name);
    // The original platform refused to delete a read-only file, and a
    // program may count on that to protect its data. Linux asks only the
    // directory, so a file nobody may write to (mode 0444) is refused here
    // with the same error. A link is removed as itself, whatever it leads to.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return EACCES;
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

int32_t file_delete_name(const std::string& name) {
    int e = file_delete_errno(name);
    return e == 0 ? file_ok : file_status_from_errno(e);
}

int32_t file_rename_names(const std::string& from, const std::string& to) { return rename_names(from, to); }

// N kind, S name, N access, N create, N (ignored) -> N size, N handle, N status
void bif_file_open() {
    int32_t kind = read_int_operand();
    std::string name = name_from_cell(string_operand(), file_name_max);
    int32_t access = read_int_operand();
    int32_t create = read_int_operand();
    number_operand();
    vmaddr size_out = number_operand();
    vmaddr handle_out = number_operand();
    vmaddr status_out = number_operand();

    auto fail = [&](int32_t status) {
        set_integer(size_out, 0);
        set_integer(handle_out, -1);
        set_integer(status_out, status);
    };
    if (kind == 1) return fail(file_kind_unsupported);
    int flags = (access == 1 ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    switch (create) {
    case 0: flags |= O_CREAT; break;
    case 1: flags |= O_CREAT | O_EXCL; break;
    case 2: break;
    default: return fail(file_trouble);
    }
    // Without blocking: a FIFO would wait for its writer, a terminal line
    // for its carrier, and nothing pumps meanwhile.
    int fd = open(host_path_to_open(name).c_str(), flags | O_NONBLOCK, 0666);
    if (fd < 0) return fail(file_status_from_errno(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int32_t status = file_status_from_errno(errno);
        close(fd);
        return fail(status);
    }
    if (S_ISDIR(st.st_mode)) {
        // Linux lets a directory be opened for reading; the original platform did not.
        close(fd);
        return fail(file_protected);
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        // No positions to read at, and reads that would wait: not a file the
        // bifs can use (named pipes have their own bifs).
        close(fd);
        return fail(file_trouble);
    }
    // Devices that did open (/dev/null, a terminal) read and write as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (fd >= file_handle_limit) {
        close(fd);
        return fail(file_trouble);
    }
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0 || lseek(fd, 0, SEEK_SET) < 0) {
        int32_t status = file_status_from_errno(errno);
        close(fd);
        return fail(status);
    }
    handles[fd] = {true, false};
    set_size(size_out, size);
    set_integer(handle_out, fd);
    set_integer(status_out, file_ok);
}

// N handle
void bif_file_close() {
    int32_t h = read_int_operand();
    if (!file_handle_known(h)) return;
    close(h);
    handles[h] = {};
}

// N handle, N position, S data, N count -> N status
void bif_file_write_at() {
    int32_t h = read_int_operand();
    int32_t position = read_int_operand();
    str_bytes data = cell_bytes(string_operand());
    int32_t count = read_int_operand();
    vmaddr status_out = number_operand();

    if (!file_handle_known(h)) return set_integer(status_out, file_trouble);
    if (lseek(h, position, SEEK_SET) < 0) return set_integer(status_out, file_status_from_errno(errno));
    size_t n = count < 0 ? 0 : std::min<size_t>(static_cast<size_t>(count), data.n);
    const char* p = reinterpret_cast<const char*>(data.p);
    if (!handles[h].text) return set_integer(status_out, write_all(h, p, n));
    std::string out;
    out.reserve(n + n / 8);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '\n') out += '\r';
        out += p[i];
    }
    set_integer(status_out, write_all(h, out.data(), out.size()));
}

// N handle, N position, S buffer -> N count, N status
void bif_file_read_at() {
    int32_t h = read_int_operand();
    int32_t position = read_int_operand();
    vmaddr buffer = string_operand();
    vmaddr count_out = number_operand();
    vmaddr status_out = number_operand();

    auto fail = [&](int32_t status) {
        set_integer(count_out, 0);
        set_integer(status_out, status);
    };
    if (!file_handle_known(h)) return fail(file_trouble);
    int32_t n = str_len(cell_block(buffer));
    if (n < 0) n = 0;
    if (lseek(h, position, SEEK_SET) < 0) return fail(file_status_from_errno(errno));
    if (n == 0) {
        set_integer(count_out, 0);
        set_integer(status_out, file_ok);
        return;
    }
    // Only the first `count` bytes are overwritten; the length stays.
    vmaddr block = string_prepare_keep(buffer, n);
    uint8_t* p = vm_ptr(str_text(block));
    ssize_t got = handles[h].text ? read_text(h, p, static_cast<size_t>(n)) : read_some(h, p, static_cast<size_t>(n));
    if (got < 0) return fail(file_status_from_errno(errno));
    set_integer(count_out, static_cast<int32_t>(got));
    set_integer(status_out, file_ok);
}

// N handle, N mode -> N status
void bif_file_set_mode() {
    int32_t h = read_int_operand();
    int32_t mode = read_int_operand();
    vmaddr status_out = number_operand();
    if (!file_handle_known(h) || (mode != mode_text && mode != mode_binary))
        return set_integer(status_out, file_trouble);
    handles[h].text = mode == mode_text;
    set_integer(status_out, file_ok);
}

// S name -> N status
void bif_file_delete() {
    std::string name = name_from_cell(string_operand(), file_name_max);
    vmaddr status_out = number_operand();
    set_integer(status_out, file_delete_name(name));
}

// S old, S new -> N status
void bif_file_rename() {
    std::string from = name_from_cell(string_operand(), file_name_max);
    std::string to = name_from_cell(string_operand(), file_name_max);
    vmaddr status_out = number_operand();
    set_integer(status_out, rename_names(from, to));
}

// I channel -> N home channel, N owner frame offset
void bif_resolve_channel() {
    int32_t n = read_int_operand();
    vmaddr number_out = number_operand();
    vmaddr owner_out = number_operand();
    channel_ref r = resolve_channel(n, vm.fp);
    set_integer(number_out, r.number);
    set_integer(owner_out, static_cast<int32_t>(r.owner - vm.stack_base));
}

std::string current_directory_text() {
    std::string s(PATH_MAX + 1, '\0');
    while (!getcwd(s.data(), s.size())) {
        if (errno != ERANGE) return {};
        s.resize(s.size() * 2);
    }
    s.resize(std::string::traits_type::length(s.data()));
    return s;
}

// N mode, S directory
void bif_current_directory() {
    int32_t mode = read_int_operand();
    vmaddr dir = string_operand();
    if (mode == -1) {
        std::string cwd = current_directory_text();
        if (cwd.size() > directory_max) cwd.resize(directory_max);
        string_set_bytes(dir, cwd.data(), static_cast<int32_t>(cwd.size()));
        return;
    }
    std::string name = name_from_cell(dir, directory_max);
    if (name.empty() || chdir(host_path(name).c_str()) != 0) raise_error(9003);
}
