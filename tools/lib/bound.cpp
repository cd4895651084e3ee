#include "bound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "startup/trailer.h"

namespace {

std::string sys_reason(const std::string& what, const std::string& path) {
    return path + ": " + what + ": " + std::strerror(errno);
}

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

}  // namespace

bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& err) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = sys_reason("cannot open", path);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = path + ": not a regular file";
        ::close(fd);
        return false;
    }
    bytes.clear();
    bytes.reserve(size_t(st.st_size));
    uint8_t buf[1 << 16];
    for (;;) {
        ssize_t k = ::read(fd, buf, sizeof buf);
        if (k < 0) {
            if (errno == EINTR) continue;
            err = sys_reason("cannot read", path);
            ::close(fd);
            return false;
        }
        if (k == 0) break;
        bytes.insert(bytes.end(), buf, buf + k);
    }
    ::close(fd);
    return true;
}

bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& bytes,
                       bool executable, std::string& err) {
    std::string tmp = path + ".tmpXXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        err = sys_reason("cannot create a temporary file", path);
        return false;
    }
    bool ok = write_all(fd, bytes.data(), bytes.size());
    if (!ok) err = sys_reason("cannot write", tmp);
    if (ok) {
        // mkstemp makes the file 0600; give it what a plain create would get.
        mode_t mask = umask(0);
        umask(mask);
        mode_t mode = (executable ? 0777 : 0666) & ~mask;
        if (fchmod(fd, mode) != 0) {
            err = sys_reason("cannot set the mode of", tmp);
            ok = false;
        }
    }
    if (::close(fd) != 0 && ok) {
        err = sys_reason("cannot write", tmp);
        ok = false;
    }
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
        err = sys_reason("cannot rename the temporary file to", path);
        ok = false;
    }
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

bool has_trailer(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= trailer_size &&
           trailer_magic_matches(bytes.data() + bytes.size() - trailer_magic_size);
}

bool locate_image(const std::vector<uint8_t>& bound, size_t& offset, size_t& len,
                  std::string& err) {
    if (!has_trailer(bound)) {
        err = "no bound image (the file does not end in the OS2Magic trailer)";
        return false;
    }
    uint32_t l = trailer_image_len(bound.data() + bound.size() - trailer_size);
    size_t room = bound.size() - trailer_size;
    if (l > room) {
        err = "damaged trailer: image length " + std::to_string(l) + " runs past the start of the file (" +
              std::to_string(room) + " bytes before the trailer)";
        return false;
    }
    offset = room - l;
    len = l;
    return true;
}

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

bool bind_executable(const std::string& runtime_path, const std::vector<uint8_t>& image,
                     const std::string& out_path, std::string& err) {
    if (image.size() > 0xFFFFFFFFu) {
        err = "image too large for the trailer's 32-bit length";
        return false;
    }
    std::vector<uint8_t> runtime;
    if (!read_file(runtime_path, runtime, err)) return false;
    return write_file_atomic(out_path, make_bound(runtime, image), true, err);
}

bool extract_image(const std::string& bound_path, std::vector<uint8_t>& image, std::string& err) {
    std::vector<uint8_t> bytes;
    if (!read_file(bound_path, bytes, err)) return false;
    size_t off, len;
    if (!locate_image(bytes, off, len, err)) {
        err = bound_path + ": " + err;
        return false;
    }
    image.assign(bytes.begin() + off, bytes.begin() + off + len);
    return true;
}
