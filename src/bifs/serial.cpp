// Bif 496: the serial-port selectors over termios, with reception into a
// receive buffer at yield points.
#include "bifs/serial.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <linux/serial.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bifs/args.h"
#include "bifs/bifs.h"
#include "base/process.h"
#include "vm/errors.h"
#include "vm/interp.h"
#include "vm/operands.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {

enum : int32_t {
    err_channel_not_open = 7004,
    err_protected = 9001,
    err_no_such_file = 9003,
    err_unknown_option = -960,
    err_unknown_status = -961,
    err_illegal_selector = -963,
};

// Output the device has not taken yet; a write beyond it is refused (a1 = 0).
constexpr size_t tx_queue_max = 16u << 20;
constexpr int break_ms = 200;

// A port is open exactly while fd >= 0. Received bytes occupy rx[0 .. count); unsent output is tx
// from tx_sent on. A device that has gone keeps its fd, so bytes already received can still be
// read until the port is closed. Assigning serial_port{} clears every field but does not close fd,
// so that must be done first.
struct serial_port {
    int fd = -1;
    int com = 0;  // 1 ... 8
    std::string device;
    std::vector<uint8_t> rx;  // serial_buffer_size bytes while open
    int32_t count = 0;        // bytes held in rx
    std::string tx;           // queued output, from tx_sent on
    size_t tx_sent = 0;
    int64_t pending = 0;      // written, not yet known to have left
    bool gone = false;        // the device went away while open
    serial_icounter_struct counts{};  // line-error counts at the last ERR query
    bool counts_known = false;
};

// Closing a port leaves current pointing at it. is_open then fails for it, and the selectors that
// work on the current port raise 7004 until a port is opened or selected.
struct serial_state {
    serial_port ports[serial_port_count];
    int current = -1;  // port number - 1, or -1
};
serial_state serial;

bool is_open(int index) { return index >= 0 && index < serial_port_count && serial.ports[index].fd >= 0; }

int32_t int_of(vmaddr cell) { return num_to_int(cell); }

// --- devices ------------------------------------------------------------------

// Entries of /dev named prefix + digits, in numeric order.
std::vector<std::string> numbered_devices(const char* prefix) {
    std::vector<std::pair<long, std::string>> found;
    size_t n = std::strlen(prefix);
    if (DIR* d = opendir("/dev")) {
        while (dirent* e = readdir(d)) {
            const char* name = e->d_name;
            if (std::strncmp(name, prefix, n) != 0 || !name[n]) continue;
            char* end = nullptr;
            long k = std::strtol(name + n, &end, 10);
            // strtol also accepts leading blanks and signs, so the first character is checked to
            // be a digit. Names with anything after the digits are dropped too.
            if (*end || name[n] < '0' || name[n] > '9') continue;
            found.emplace_back(k, std::string("/dev/") + name);
        }
        closedir(d);
    }
    // Sorting on the number first puts ttyS2 before ttyS10, which plain name order would not.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

std::string device_of(int com) {
    std::array<std::string, serial_port_count> named;
    for (int i = 0; i < serial_port_count; ++i) {
        std::string var = "YB_COM" + std::to_string(i + 1);
        if (const char* v = std::getenv(var.c_str())) named[size_t(i)] = v;
    }
    // The environment and /dev are read again at each open, so a device plugged in later is found.
    // com must already be within 1 ... 8.
    return serial_device_map(named, serial_found_devices())[size_t(com - 1)];
}

// --- settings -----------------------------------------------------------------

struct speed_row {
    int32_t bps;
    speed_t code;
};
constexpr speed_row speeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Only exact rates match: 9600 is found, 14400 is not. On failure code is left untouched.
bool speed_code(int32_t bps, speed_t& code) {
    for (const auto& s : speeds)
        if (s.bps == bps) {
            code = s.code;
            return true;
        }
    return false;
}

void set_data_bits(termios& t, tcflag_t size) {
    t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE)) | size;
}

// Clears all parity flags before setting any, so the last parity word wins whatever came before.
// Mark parity is PARODD together with CMSPAR, which holds the parity bit at 1.
void set_parity(termios& t, bool on, bool odd, bool mark) {
    t.c_cflag &= ~tcflag_t(PARENB | PARODD | CMSPAR);
    t.c_iflag &= ~tcflag_t(INPCK);
    if (on) {
        t.c_cflag |= PARENB;
        if (odd || mark) t.c_cflag |= PARODD;
        if (mark) t.c_cflag |= CMSPAR;
        t.c_iflag |= INPCK;
    }
}

void set_line(int fd, int bit, bool on) {
    // Terminals without modem lines, such as pseudo-terminals, answer ENOTTY or EINVAL; that is no
    // reason to log.
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0 && errno != ENOTTY && errno != EINVAL)
        debug_log("serial: setting a modem line failed: %s", std::strerror(errno));
}

// The line-control words at open: what the lines become once the settings
// are written.
struct line_wishes {
    int dtr = -1, rts = -1;  // -1: leave as it is
};

// Only w is upper-cased, so k must be written in capitals to match at all.
bool same_word(std::string_view w, const char* k) {
    if (w.size() != std::strlen(k)) return false;
    for (size_t i = 0; i < w.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(w[i])) != k[i]) return false;
    return true;
}

// Applies the option words to `t` left to right. Line-control words change
// `wishes` at open, the lines themselves at once otherwise. Raises -960 at
// the first unknown word (the empty word between two blanks included).
void apply_options(const std::string& text, termios& t, int fd, line_wishes* wishes) {
    if (text.empty()) return;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(' ', start);
        std::string_view w(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        auto line = [&](int bit, int on) {
            // Without wishes the line changes at once, even if a later word raises. Changes to t
            // take effect only when the caller writes it, so for "S2 DTR- XX" DTR drops but the
            // stop bits stay as they were.
            if (wishes) (bit == TIOCM_DTR ? wishes->dtr : wishes->rts) = on;
            else set_line(fd, bit, on != 0);
        };
        if (same_word(w, "DTR")) line(TIOCM_DTR, 1);
        else if (same_word(w, "DTR-")) line(TIOCM_DTR, 0);
        else if (same_word(w, "RTS")) line(TIOCM_RTS, 1);
        else if (same_word(w, "RTS-")) line(TIOCM_RTS, 0);
        else if (same_word(w, "RXOFF")) t.c_iflag |= IXOFF;
        else if (same_word(w, "RXOFF-")) t.c_iflag &= ~tcflag_t(IXOFF);
        else if (same_word(w, "SXOFF")) t.c_iflag |= IXON;
        else if (same_word(w, "SXOFF-")) t.c_iflag &= ~tcflag_t(IXON);
        else if (same_word(w, "D5")) set_data_bits(t, CS5);
        else if (same_word(w, "D6")) set_data_bits(t, CS6);
        else if (same_word(w, "D7")) set_data_bits(t, CS7), set_parity(t, true, false, false);
        else if (same_word(w, "D8")) set_data_bits(t, CS8), set_parity(t, false, false, false);
        else if (same_word(w, "S1")) t.c_cflag &= ~tcflag_t(CSTOPB);
        else if (same_word(w, "S2")) t.c_cflag |= CSTOPB;
        else if (same_word(w, "PE")) set_data_bits(t, CS7), set_parity(t, true, false, false);
        else if (same_word(w, "PO")) set_data_bits(t, CS7), set_parity(t, true, true, false);
        else if (same_word(w, "PM")) set_data_bits(t, CS7), set_parity(t, true, false, true);
        else if (same_word(w, "P-")) set_data_bits(t, CS8), set_parity(t, false, false, false);
        else {
            debug_log("serial: unknown option word \"%.*s\"", int(w.size()), w.data());
            raise_error(err_unknown_option);
        }
        // A trailing blank leaves one more, empty word to look at, so "S1 " raises just as a
        // double blank does.
        if (end == std::string::npos) return;
        start = end + 1;
    }
}

// --- reception and transmission -------------------------------------------------

void mark_gone(serial_port& s, int e) {
    // Logs the first failure only; gone stays set until the port is closed or reset.
    if (!s.gone) debug_log("serial: COM%d (%s) has gone: %s", s.com, s.device.c_str(), std::strerror(e));
    s.gone = true;
}

void drain_output(serial_port& s) {
    // Writes until the device takes no more. A partial write only advances tx_sent, which avoids
    // moving the remaining bytes to the front each time.
    while (s.tx_sent < s.tx.size()) {
        ssize_t k = write(s.fd, s.tx.data() + s.tx_sent, s.tx.size() - s.tx_sent);
        if (k > 0) {
            s.tx_sent += size_t(k);
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        // EAGAIN means the kernel's buffer is full for now; the rest waits for the next poll.
        // Other errors count as loss of the device.
        if (k < 0 && errno != EAGAIN) mark_gone(s, errno);
        break;
    }
    // Text and offset are cleared together, so an empty tx always means that nothing is waiting
    // here; the closing loop relies on that.
    if (s.tx_sent == s.tx.size()) {
        s.tx.clear();
        s.tx_sent = 0;
    }
}

void poll_port(serial_port& s) {
    if (s.gone) return;
    if (!s.tx.empty()) drain_output(s);
    // Reading stops when rx is full and leaves further bytes with the kernel until the program
    // takes some out. A result of 0 means nothing has arrived, not end of file, because VMIN and
    // VTIME are 0.
    while (s.count < serial_buffer_size) {
        ssize_t k = read(s.fd, s.rx.data() + s.count, size_t(serial_buffer_size - s.count));
        if (k > 0) {
            s.count += int32_t(k);
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && errno != EAGAIN) mark_gone(s, errno);
        break;
    }
    // The transmitter is empty once nothing waits here or in the kernel.
    if (s.pending > 0) {
        int q = 0;
        // pending can only shrink here. With 100 bytes pending, 40 still in tx and 25 in the
        // kernel, it becomes min(100, 40 + 25) = 65. If the query fails, the old figure stands.
        if (ioctl(s.fd, TIOCOUTQ, &q) == 0) s.pending = std::min<int64_t>(s.pending, int64_t(s.tx.size() - s.tx_sent) + q);
    }
}

// Output that was accepted (the program was told it was queued) is handed
// to the device before the port closes, waiting at most this long.
constexpr int close_drain_ms = 2000;

void hand_over_queued_output(serial_port& s) {
    auto start = std::chrono::steady_clock::now();
    // Ends when the queue is empty, the device has gone or the time is used up. Success means the
    // kernel has the bytes, not that they have left the wire.
    while (!s.gone && !s.tx.empty()) {
        drain_output(s);
        if (s.tx.empty()) break;
        auto waited = std::chrono::steady_clock::now() - start;
        int left = close_drain_ms - int(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
        if (left <= 0) {
            debug_log("serial: COM%d: %zu queued bytes could not be sent", s.com, s.tx.size() - s.tx_sent);
            break;
        }
        // Waits for room in slices of at most 50 ms and never past the limit: after 1990 ms the
        // slice is 10 ms.
        pollfd p{s.fd, POLLOUT, 0};
        poll(&p, 1, std::min(left, 50));
    }
}

void close_port(serial_port& s) {
    if (s.fd >= 0) {
        hand_over_queued_output(s);
        // Undoes the TIOCEXCL of sel_open before the descriptor goes; closing it also drops the
        // lock taken with flock.
        ioctl(s.fd, TIOCNXCL);
        ::close(s.fd);
    }
    // Also run for a port that was not open, where it merely restores the start values. Output
    // that could not be sent in time is discarded here.
    s = serial_port{};
}

// The process may end with output still queued here; the system would have
// sent it, so it is sent on the way out.
void send_queued_at_exit() {
    // The ports are not closed here, only drained; each may take up to close_drain_ms.
    for (auto& s : serial.ports)
        if (s.fd >= 0) hand_over_queued_output(s);
}

// --- selectors ------------------------------------------------------------------

int port_index_or_raise(int32_t p) {
    // The range is checked before anything else, so port 0 or 9 gives 9003 even when no port is
    // open.
    if (p < 1 || p > serial_port_count) raise_error(err_no_such_file);
    return p - 1;
}

serial_port& current_or_raise() {
    if (!is_open(serial.current)) raise_error(err_channel_not_open);
    return serial.ports[serial.current];
}

void sel_open(int32_t p, int32_t bps, const std::string& options) {
    int i = port_index_or_raise(p);
    // A second open of the same port is refused rather than treated as a reopen; its settings and
    // buffered data stay as they were.
    if (is_open(i)) raise_error(err_protected);
    std::string dev = device_of(p);
    if (dev.empty()) {
        debug_log("serial: COM%d maps to no device (set YB_COM%d)", p, p);
        raise_error(err_no_such_file);
    }
    // O_NONBLOCK keeps the open from waiting for a carrier and later reads and writes from
    // stalling the program. O_NOCTTY keeps the device from becoming the controlling terminal.
    // Until fd is stored in the port below, every failing path has to close it itself.
    int fd = ::open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because the logging calls may change errno before the error is chosen.
        int e = errno;
        if (e == EACCES || e == EPERM)
            debug_log("serial: COM%d: cannot open %s: %s (EACCES: is the user in the dialout group?)", p,
                      dev.c_str(), std::strerror(e));
        else
            debug_log("serial: COM%d: cannot open %s: %s", p, dev.c_str(), std::strerror(e));
        raise_error(e == EACCES || e == EPERM || e == EBUSY ? err_protected : err_no_such_file);
    }
    // Exclusive, as the original opened its ports: no second opener here,
    // and none elsewhere that respects the lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        debug_log("serial: COM%d: %s is in use by another program", p, dev.c_str());
        ::close(fd);
        raise_error(err_protected);
    }
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        debug_log("serial: COM%d: %s is not a serial device: %s", p, dev.c_str(), std::strerror(errno));
        ::close(fd);
        raise_error(err_no_such_file);
    }
    ioctl(fd, TIOCEXCL);

    // Raw bytes, reads that return at once with whatever has arrived.
    cfmakeraw(&t);
    // CLOCAL ignores the carrier line, so a device that does not raise it still works; CREAD
    // enables the receiver. Hardware flow control is switched off so that RTS follows the option
    // words instead of the driver.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~tcflag_t(CRTSCTS);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t code = 0;
    // A speed of 0 keeps whatever the device is set to, and the speed comparison below is then
    // skipped.
    if (bps != 0) {
        if (!speed_code(bps, code)) {
            debug_log("serial: COM%d: %d bits per second cannot be set on %s", p, bps, dev.c_str());
            ::close(fd);
            raise_error(err_unknown_option);
        }
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
    }
    line_wishes wishes;
    try {
        apply_options(options, t, fd, &wishes);
    } catch (...) {
        // The settings were never written; the port stays closed.
        ::close(fd);
        throw;
    }
    termios back;
    // tcsetattr reports success when only some of the changes were made, so the settings are read
    // back and the output speed compared with the one asked for.
    if (tcsetattr(fd, TCSANOW, &t) != 0 || tcgetattr(fd, &back) != 0 ||
        (bps != 0 && cfgetospeed(&back) != code)) {
        debug_log("serial: COM%d: %s refused the settings (speed %d)", p, dev.c_str(), bps);
        ::close(fd);
        raise_error(err_unknown_option);
    }
    // Done after the settings are accepted, so a refused open never gets as far as these requested
    // line changes.
    if (wishes.dtr >= 0) set_line(fd, TIOCM_DTR, wishes.dtr != 0);
    if (wishes.rts >= 0) set_line(fd, TIOCM_RTS, wishes.rts != 0);

    serial_port& s = serial.ports[i];
    // From here the port owns fd. The buffer gets its full size once, and poll_port then fills it
    // in place without allocating.
    s = serial_port{};
    s.fd = fd;
    s.com = p;
    s.device = dev;
    s.rx.assign(serial_buffer_size, 0);
    serial.current = i;
    debug_log("serial: COM%d is %s", p, dev.c_str());
    // Installed by bifs_install too; again here for runs whose hooks were
    // set up without it (the in-process test harness).
    interp_hook.poll_serial = serial_poll;
    // The static makes the registration happen once, at the first successful open. As that is
    // later than the construction of serial, the exit handler runs before the ports are destroyed.
    static bool exit_drain = (std::atexit(send_queued_at_exit), true);
    (void)exit_drain;
    poll_port(s);
}

void sel_change_options(const std::string& options) {
    serial_port& s = current_or_raise();
    // Checked after the port, so an empty text on a closed port still raises 7004.
    if (options.empty()) return;
    termios t;
    if (tcgetattr(s.fd, &t) != 0) {
        debug_log("serial: COM%d: reading the settings failed: %s", s.com, std::strerror(errno));
        return;
    }
    // Starts from the settings in force, so options not named keep their values. An unknown word
    // raises before anything is written to the device.
    apply_options(options, t, s.fd, nullptr);
    if (tcsetattr(s.fd, TCSANOW, &t) != 0)
        debug_log("serial: COM%d: writing the settings failed: %s", s.com, std::strerror(errno));
}

int32_t sel_write(vmaddr text) {
    serial_port& s = current_or_raise();
    // Polling first sends older output, which makes room in the queue, and may find that the
    // device has gone; hence the check of gone comes after it.
    serial_poll();
    str_bytes b = cell_bytes(text);
    if (s.gone) return 0;
    // All or nothing: a text that does not fit is refused whole. With 16 MiB - 10 bytes waiting,
    // 10 more are accepted and 11 are not.
    if (s.tx.size() - s.tx_sent + b.n > tx_queue_max) {
        debug_log("serial: COM%d: output queue full, %u bytes refused", s.com, b.n);
        return 0;
    }
    s.tx.append(reinterpret_cast<const char*>(b.p), b.n);
    drain_output(s);
    if (s.gone) return 0;
    // Counted only once accepted. The result is the full length even if part of it still waits in
    // tx; an empty text gives 0, as a refusal does.
    s.pending += b.n;
    return int32_t(b.n);
}

void sel_read(int32_t n, vmaddr text) {
    serial_port& s = current_or_raise();
    // The device is asked only when the buffer cannot satisfy the request, which for n = 0 means
    // only when it is empty.
    if (s.count == 0 || s.count < n) serial_poll();
    if (s.count == 0 || n < 0) {
        string_set_bytes(text, "", 0);
        return;
    }
    // With 10 bytes held, n = 4 takes 4, n = 25 takes 10 and n = 0 takes all 10. The call does not
    // wait for the missing bytes.
    int32_t take = n != 0 && n < s.count ? n : s.count;
    // Assigned before the bytes leave the buffer: a variable too short for
    // them raises with nothing lost.
    string_set_bytes(text, s.rx.data(), take);
    // The remainder moves to the front because the rest of the code expects held bytes to start at
    // rx[0]; the regions may overlap, hence memmove.
    std::memmove(s.rx.data(), s.rx.data() + take, size_t(s.count - take));
    s.count -= take;
}

int32_t modem_bit(serial_port& s, int bit) {
    int lines = 0;
    // A device that cannot report its lines reads as all lines off.
    if (ioctl(s.fd, TIOCMGET, &lines) != 0) return 0;
    return (lines & bit) ? 1 : 0;
}

// The pending line error, highest number first; reading it clears it.
int32_t line_error(serial_port& s) {
    serial_icounter_struct now{};
    if (ioctl(s.fd, TIOCGICOUNT, &now) != 0) return 0;
    // The kernel's counters run on from before the open, so the first query only sets the baseline
    // and reports 0.
    serial_icounter_struct was = s.counts_known ? s.counts : now;
    s.counts = now;
    s.counts_known = true;
    // One query reports one error but moves the baseline for all. If frame goes from 7 to 8 and
    // parity from 3 to 4 between queries, the result is 2 and the parity error is not reported
    // later.
    if (now.buf_overrun != was.buf_overrun) return 5;
    if (now.overrun != was.overrun) return 4;
    if (now.brk != was.brk) return 3;
    if (now.frame != was.frame) return 2;
    if (now.parity != was.parity) return 1;
    return 0;
}

int32_t sel_status(const std::string& name, int32_t sub) {
    serial_port& s = current_or_raise();
    if (name.empty()) return 0;
    if (same_word(name, "DSR")) return modem_bit(s, TIOCM_DSR);
    if (same_word(name, "RLSD") || same_word(name, "DCD")) return modem_bit(s, TIOCM_CAR);
    if (same_word(name, "CTS")) return modem_bit(s, TIOCM_CTS);
    if (same_word(name, "RI")) return modem_bit(s, TIOCM_RI);
    // Linux does not report whether XON/XOFF flow control holds the
    // transmitter or has sent an XOFF: both read as not held.
    if (same_word(name, "RXOFF") || same_word(name, "SXOFF")) {
        // The result is dropped on purpose: the call still moves the baseline, so asking for
        // either status clears a pending line error.
        line_error(s);
        return 0;
    }
    // Looks only at bytes already in rx; unlike BUF with sub 0, it does not poll the port.
    if (same_word(name, "CR")) return std::memchr(s.rx.data(), 13, size_t(s.count)) ? 1 : 0;
    if (same_word(name, "ERR")) return line_error(s);
    if (same_word(name, "BUF")) {
        switch (sub) {
        case 0:
            // Polled first so that pending reflects what has left since the last poll.
            poll_port(s);
            return int32_t(std::min<int64_t>(s.pending, INT32_MAX));
        case 1: return INT32_MAX;
        case 2: return s.count;
        case 3: return serial_buffer_size - s.count;
        default: return -1;
        }
    }
    raise_error(err_unknown_status);
}

int32_t sel_find(vmaddr text) {
    serial_port& s = current_or_raise();
    serial_poll();
    str_bytes b = cell_bytes(text);
    // An empty text counts as not found; std::search alone would report a match at offset 0.
    if (b.n == 0) return -1;
    const uint8_t* end = s.rx.data() + s.count;
    // The search ends at the first zero byte. With A B 0 C D held, "B" is found at 1 and "CD"
    // gives -1 although it has arrived.
    if (const void* z = std::memchr(s.rx.data(), 0, size_t(s.count))) end = static_cast<const uint8_t*>(z);
    const uint8_t* begin = s.rx.data();
    const uint8_t* hit = std::search(begin, end, b.p, b.p + b.n);
    return hit == end ? -1 : int32_t(hit - s.rx.data());
}

void sel_break() {
    serial_port& s = current_or_raise();
    if (ioctl(s.fd, TIOCSBRK) != 0) {
        debug_log("serial: COM%d: break failed: %s", s.com, std::strerror(errno));
        return;
    }
    // 200 ms is 200,000,000 ns, within the range allowed for the nanosecond field. An interrupted
    // sleep stores the time left in t, so the loop resumes it instead of starting over. The
    // program stands still meanwhile.
    timespec t{0, break_ms * 1'000'000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
    ioctl(s.fd, TIOCCBRK);
}

void sel_close(int32_t p) {
    int i = port_index_or_raise(p);
    // Any open port may be closed, not just the current one; closing another leaves the current
    // choice alone.
    if (serial.current < 0 || !is_open(i)) raise_error(err_channel_not_open);
    close_port(serial.ports[i]);
}

}  // namespace

void serial_apply_options(const std::string& text, termios& t) {
    line_wishes ignored;
    // Passing wishes keeps DTR and RTS words away from the invalid descriptor -1; their outcome is
    // thrown away and only t is changed.
    apply_options(text, t, -1, &ignored);
}

std::vector<std::string> serial_found_devices() {
    std::vector<std::string> out;
    // The prefix order decides the numbering: ttyS devices come first, then ttyUSB, then ttyACM.
    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
        auto d = numbered_devices(prefix);
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

std::array<std::string, serial_port_count> serial_device_map(
    const std::array<std::string, serial_port_count>& named, const std::vector<std::string>& found) {
    std::array<std::string, serial_port_count> map = named;
    size_t next = 0;
    for (auto& m : map) {
        // Found devices fill the unnamed ports in order, skipping those named for some port. With
        // COM2 named /dev/ttyS0 and ttyS0 and ttyS1 found, COM1 gets ttyS1, COM2 keeps ttyS0 and
        // COM3 stays empty.
        if (!m.empty()) continue;
        while (next < found.size() && std::find(named.begin(), named.end(), found[next]) != named.end()) ++next;
        if (next < found.size()) m = found[next++];
    }
    return map;
}

void serial_poll() {
    for (auto& s : serial.ports)
        if (s.fd >= 0) poll_port(s);
}

void serial_reset() {
    // Queued output is still handed over, so a reset can take up to close_drain_ms for each open
    // port.
    for (auto& s : serial.ports) close_port(s);
    serial.current = -1;
}

// Bif 496 (N selector, N a1, N a2, S text).
void bif_ComLib() {
    // All four operands are taken in call order before the selector is examined, whichever of them
    // it uses.
    vmaddr sel_cell = number_operand();
    vmaddr a1 = number_operand();
    vmaddr a2 = number_operand();
    vmaddr text = string_operand();
    int32_t selector = int_of(sel_cell);
    // Makes a copy of the text for the selectors that parse it; writing and searching use the
    // cell's bytes directly.
    auto text_string = [&] {
        str_bytes b = cell_bytes(text);
        return std::string(reinterpret_cast<const char*>(b.p), b.n);
    };
    switch (selector) {
    case 0: sel_open(int_of(a1), int_of(a2), text_string()); break;
    case 1: {
        int i = port_index_or_raise(int_of(a1));
        // On failure the previous choice stays in force, since current is set only after both
        // checks.
        if (serial.current < 0 || !is_open(i)) raise_error(err_channel_not_open);
        serial.current = i;
        break;
    }
    case 2: sel_change_options(text_string()); break;
    case 3: set_integer(a1, sel_write(text)); break;
    case 4: sel_read(int_of(a2), text); break;
    case 5: {
        int32_t sub = int_of(a2);
        set_integer(a1, sel_status(text_string(), sub));
        break;
    }
    case 6: set_integer(a1, sel_find(text)); break;
    case 7: sel_break(); break;
    case 8: sel_close(int_of(a1)); break;
    default: raise_error(err_illegal_selector);
    }
}
