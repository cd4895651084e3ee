// Batch mode: the shadow grid of the default window's cells, its rows on
// standard output, and standard input as keys.
#include "window/batch.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/process.h"
#include "window/toolkit/xp.h"
#include "window/toolkit/xp_stdin.h"
#include "window/window.h"

batch_state batch;

namespace {

// Set while the end of the run writes the last rows: a failing write then
// only stops the output (the process is already on its way out).
bool finishing = false;
bool atexit_done = false;

bool env_is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

void write_out() {
    if (batch.out_closed) {
        batch.out.clear();
        return;
    }
    size_t at = 0;
    while (at < batch.out.size()) {
        ssize_t n = ::write(1, batch.out.data() + at, batch.out.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = errno;
            batch.out_closed = true;
            batch.out.clear();
            if (finishing) return;
            if (e == EPIPE) program_exit();   // nobody reads on: a clean end
            std::fprintf(stderr, "yb: standard output: %s\n", std::strerror(e));
            exit_code_1();
        }
        at += size_t(n);
    }
    batch.out.clear();
}

bool row_blank(int32_t r) {
    const std::string& s = batch.grid[size_t(r - 1)];
    return s.find_first_not_of(' ') == std::string::npos;
}

// The last row at or after the output position that holds something, or 0.
int32_t last_written() {
    for (int32_t r = batch.rows; r >= batch.out_row && r >= 1; r--)
        if (!row_blank(r)) return r;
    return 0;
}

// How far the row's text `text` continues the terminal's line `line`
// (blanks at its end may be cut from the row): npos when it does not.
size_t continues(const std::string& text, const std::string& line) {
    if (text.size() >= line.size() && text.compare(0, line.size(), line) == 0) return line.size();
    const size_t core = line.find_last_not_of(' ') + 1;
    if (text.size() == core && line.compare(0, core, text) == 0) return text.size();
    return std::string::npos;
}

// The terminal's current line holds a row shown in part: another row is
// about to go out, so the part shown is taken back (when the echo has not
// moved on already) and the row will go out whole.
void forget_shown_row() {
    if (!batch.shown_line_ended && !batch.shown_line.empty()) {
        batch.out += '\r';
        batch.out.append(batch.shown_line.size(), ' ');
        batch.out += '\r';
    }
    batch.shown_row = 0;
    batch.shown_line.clear();
    batch.shown_line_ended = false;
}

void emit_row(int32_t r) {
    std::string text = batch_row_text(batch.grid[size_t(r - 1)]);
    if (batch.shown_row == r) {
        // Only what the terminal does not show yet: the rest of the row,
        // or the whole row again where it differs from what is shown.
        const std::string& line = batch.shown_line;
        const size_t at = continues(text, line);
        if (batch.shown_line_ended) {
            if (at != text.size()) batch.out += text + '\n';   // the echo did not show this row
        } else if (at != std::string::npos) {
            batch.out.append(text, at);
            batch.out += '\n';
        } else {
            batch.out += '\r' + text;
            if (line.size() > text.size()) batch.out.append(line.size() - text.size(), ' ');
            batch.out += '\n';
        }
        batch.shown_row = 0;
        batch.shown_line.clear();
        batch.shown_line_ended = false;
    } else {
        if (batch.shown_row) forget_shown_row();
        batch.out += text;
        batch.out += '\n';
    }
    if (batch.out_tty || batch.out.size() >= 65536) write_out();
}

// Rows changed after they went out go out again (in row order) before
// anything else does.
void emit_changed() {
    for (int32_t r = 1; r < batch.out_row && r <= batch.rows; r++) {
        if (!batch.changed[size_t(r - 1)]) continue;
        batch.changed[size_t(r - 1)] = 0;
        emit_row(r);
    }
}

// Rows out_row .. last go out (blank ones as empty lines).
void emit_through(int32_t last) {
    emit_changed();
    if (last > batch.rows) last = batch.rows;
    for (int32_t r = batch.out_row; r <= last; r++) emit_row(r);
    if (last >= batch.out_row) batch.out_row = last + 1;
}

// Blank rows just above the output position are open again: a program
// that clears the screen and writes from the top gets its lines in order,
// with the empty rows between them.
void retreat() {
    while (batch.out_row > 1 && batch.out_row - 1 <= batch.rows && row_blank(batch.out_row - 1) &&
           !batch.changed[size_t(batch.out_row - 2)])
        batch.out_row--;
}

// Clips a column range to the grid; false when nothing is left.
bool clip_cols(int32_t& c1, int32_t& c2) {
    if (c1 < 1) c1 = 1;
    if (c2 > batch.cols) c2 = batch.cols;
    return c1 <= c2;
}

void mark_if_changed(int32_t r, const std::string& before) {
    if (r < batch.out_row && batch.grid[size_t(r - 1)] != before) batch.changed[size_t(r - 1)] = 1;
}

void on_input(const char* bytes, size_t n) {
    if (bytes) batch_note_echo(bytes, n);
    std::vector<int32_t> keys;
    bool end = bytes == nullptr;
    batch_decode_keys(batch.input_held, bytes, n, end, keys);
    for (int32_t k : keys) xp_test_key(batch.input_window, k);
    if (end) batch.input_ended = true;
    if (!end && batch.pending_keys && batch.pending_keys() >= input_queue_limit) xp_stdin_pause(true);
}

void finish_at_exit() { batch_finish(); }

}  // namespace

void batch_reset() {
    if (batch.input_watched) xp_stdin_stop();
    // Whether the process had a standard input is a fact of the process.
    bool missing = batch.input_missing;
    batch = batch_state{};
    batch.input_missing = missing;
}

void batch_guard_standard_streams() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
        if (fd == 0) batch.input_missing = true;
    }
}

void batch_configure_platform() {
    if (env_is("YB_BATCH", "1")) xp_use_offscreen();
}

void batch_start_grid(int32_t rows, int32_t cols, bool terminal, bool echo) {
    batch.on = true;
    batch.out_tty = terminal;
    batch.in_echo = echo;
    batch.rows = rows < 1 ? 1 : rows;
    batch.cols = cols < 1 ? 1 : cols;
    batch.grid.assign(size_t(batch.rows), std::string(size_t(batch.cols), ' '));
    batch.changed.assign(size_t(batch.rows), 0);
    batch.out_row = 1;
}

void batch_start(int32_t tk_window, int32_t client_width, int32_t client_height) {
    bool on = env_is("YB_BATCH", "1") || (!env_is("YB_BATCH", "0") && xp_headless());
    if (!on) return;
    termios t{};
    const bool echo = !batch.input_missing && isatty(0) && tcgetattr(0, &t) == 0 && (t.c_lflag & ECHO);
    batch_start_pending(client_width, client_height, isatty(1), echo);
    const char* shot = std::getenv("YB_SCREENSHOT");
    batch.draw_pixels = shot && *shot;
    std::signal(SIGPIPE, SIG_IGN);
    batch.input_window = tk_window;
    batch.input_watched = !batch.input_missing && xp_stdin_watch(on_input);
    if (!batch.input_watched) batch.input_ended = true;
    if (!atexit_done) {
        atexit_done = true;
        std::atexit(finish_at_exit);
    }
}

void batch_start_pending(int32_t client_width, int32_t client_height, bool terminal, bool echo) {
    // On with no rows until the font is measured: what goes out of an
    // empty grid is nothing, as of a blank one.
    batch.on = true;
    batch.out_tty = terminal;
    batch.in_echo = echo;
    batch.grid_pending = true;
    batch.pending_width = client_width;
    batch.pending_height = client_height;
}

void batch_size_grid(int32_t char_width, int32_t line_height) {
    if (!batch.grid_pending) return;
    batch.grid_pending = false;
    int32_t w = char_width > 0 ? char_width : 8;
    int32_t h = line_height > 0 ? line_height : 16;
    // A row or column the window shows only in part still counts.
    batch_start_grid((batch.pending_height + h - 1) / h, (batch.pending_width + w - 1) / w, batch.out_tty,
                     batch.in_echo);
}

void batch_write(int32_t row, int32_t col, const uint8_t* text, uint32_t n) {
    if (batch.grid_pending) window_font(windows.win[0]);
    if (!batch.on || row < 1 || row > batch.rows) return;
    if (row > batch.out_row) emit_through(row - 1);
    // Cells col .. col + n - 1, cut to the grid.
    int64_t first = col, last = int64_t(col) + n - 1;
    if (first < 1) first = 1;
    if (last > batch.cols) last = batch.cols;
    if (first > last) return;
    std::string& cells = batch.grid[size_t(row - 1)];
    const uint8_t* src = text + (first - col);
    size_t count = size_t(last - first + 1);
    batch.last_write_row = row;
    batch.last_write_end = int32_t(last);
    if (std::memcmp(cells.data() + first - 1, src, count) == 0) return;
    std::memcpy(cells.data() + first - 1, src, count);
    if (row < batch.out_row) batch.changed[size_t(row - 1)] = 1;
}

void batch_clear(int32_t row1, int32_t col1, int32_t row2, int32_t col2) {
    if (batch.grid_pending) window_font(windows.win[0]);
    if (!batch.on) return;
    if (row1 < 1) row1 = 1;
    if (row2 > batch.rows) row2 = batch.rows;
    if (row1 > row2 || !clip_cols(col1, col2)) return;
    // A row that the clear empties goes out first, with what it held.
    int32_t last_pending = 0;
    bool changed_emptied = false;
    for (int32_t r = row1; r <= row2; r++) {
        if (row_blank(r)) continue;
        std::string after = batch.grid[size_t(r - 1)];
        after.replace(size_t(col1 - 1), size_t(col2 - col1 + 1), size_t(col2 - col1 + 1), ' ');
        if (after.find_first_not_of(' ') != std::string::npos) continue;
        if (r >= batch.out_row) last_pending = r;
        else if (batch.changed[size_t(r - 1)]) changed_emptied = true;
    }
    if (last_pending) emit_through(last_pending);
    else if (changed_emptied) emit_changed();
    for (int32_t r = row1; r <= row2; r++) {
        std::string before = batch.grid[size_t(r - 1)];
        batch.grid[size_t(r - 1)].replace(size_t(col1 - 1), size_t(col2 - col1 + 1), size_t(col2 - col1 + 1), ' ');
        mark_if_changed(r, before);
        if (row_blank(r) && r < batch.out_row) batch.changed[size_t(r - 1)] = 0;
    }
    retreat();
}

void batch_scroll(int32_t row1, int32_t col1, int32_t row2, int32_t col2, int32_t lines) {
    if (batch.grid_pending) window_font(windows.win[0]);
    if (!batch.on || lines == 0) return;
    if (row1 < 1) row1 = 1;
    if (row2 > batch.rows) row2 = batch.rows;
    if (row1 > row2) return;
    bool full = col1 <= 1 && col2 >= batch.cols;
    if (!clip_cols(col1, col2)) return;
    batch.last_write_row = 0;
    const int32_t height = row2 - row1 + 1;
    const int32_t n = lines > 0 ? (lines > height ? height : lines) : (-lines > height ? -height : lines);
    const size_t c0 = size_t(col1 - 1), width = size_t(col2 - col1 + 1);
    auto first = batch.grid.begin() + (row1 - 1), last = batch.grid.begin() + row2;
    auto first_changed = batch.changed.begin() + (row1 - 1), last_changed = batch.changed.begin() + row2;
    if (full) {
        // Whole rows move: the rows themselves are rotated, and the ones
        // that come round are the blank rows the scroll uncovers.
        if (n > 0) {
            // Rows scrolled away over the top go out first, the blank ones
            // among them only when something written follows them: blank
            // rows below everything written leave as they came, unseen.
            const int32_t last_leaving = row1 + n - 1;
            int32_t upto = std::min(last_leaving, last_written());
            if (upto >= batch.out_row) emit_through(upto);
            else emit_changed();
            if (batch.out_row <= last_leaving) batch.out_row = last_leaving + 1;
            std::rotate(first, first + n, last);
            std::rotate(first_changed, first_changed + n, last_changed);
            // A row shown in part moves with its row (one scrolled away has
            // gone out above).
            if (batch.shown_row >= row1 + n && batch.shown_row <= row2) batch.shown_row -= n;
            for (int32_t r = row2 - n + 1; r <= row2; r++) {
                batch.grid[size_t(r - 1)].assign(size_t(batch.cols), ' ');
                batch.changed[size_t(r - 1)] = 0;
            }
            if (batch.out_row > row1 && batch.out_row <= row2 + 1) {
                batch.out_row -= n;
                if (batch.out_row < row1) batch.out_row = row1;
            }
        } else {
            const int32_t m = -n;
            // Rows pushed out at the bottom go out first, if they held anything.
            int32_t upto = 0;
            for (int32_t r = row2 - m + 1; r <= row2; r++)
                if (r >= batch.out_row && !row_blank(r)) upto = r;
            if (upto) emit_through(upto);
            else emit_changed();
            std::rotate(first, last - m, last);
            std::rotate(first_changed, last_changed - m, last_changed);
            if (batch.shown_row >= row1 && batch.shown_row <= row2 - m) batch.shown_row += m;
            else if (batch.shown_row >= row1 && batch.shown_row <= row2) forget_shown_row();
            for (int32_t r = row1; r < row1 + m; r++) {
                batch.grid[size_t(r - 1)].assign(size_t(batch.cols), ' ');
                batch.changed[size_t(r - 1)] = 0;
            }
            if (batch.out_row > row1 && batch.out_row <= row2) {
                batch.out_row += m;
                if (batch.out_row > row2 + 1) batch.out_row = row2 + 1;
            }
        }
        retreat();
        return;
    }
    // Part of the width: the cells move, the rows stay where they are.
    std::vector<std::string> before(first, last);
    auto cells = [&](int32_t r) -> std::string& { return batch.grid[size_t(r - 1)]; };
    for (int32_t r = row1; r <= row2; r++) {
        int32_t from = r + n;
        if (from >= row1 && from <= row2) cells(r).replace(c0, width, before[size_t(from - row1)], c0, width);
        else cells(r).replace(c0, width, width, ' ');
    }
    for (int32_t r = row1; r <= row2; r++) mark_if_changed(r, before[size_t(r - row1)]);
    retreat();
}

void batch_flush_rows() {
    if (!batch.on) return;
    int32_t last = last_written();
    if (last) emit_through(last);
    else emit_changed();
    write_out();
}

void batch_flush_output() {
    if (batch.on && !batch.out.empty()) write_out();
}

void batch_flush_for_wait() {
    if (!batch.on) return;
    if (batch.out_tty && !batch.out_closed) {
        // What a person at the terminal waits in front of: the rows before
        // the last one written go out whole, the last one so far.
        if (int32_t last = last_written()) {
            if (last > batch.out_row) emit_through(last - 1);
            else emit_changed();
            // The blanks the program wrote last on that row stay: the caret
            // of a prompt such as "Name? " stands after them.
            const std::string& cells = batch.grid[size_t(last - 1)];
            std::string text = batch_row_text(cells);
            if (batch.last_write_row == last) {
                const int32_t used = int32_t(cells.find_last_not_of(' ') + 1);
                if (batch.last_write_end > used) text.append(size_t(batch.last_write_end - used), ' ');
            }
            if (batch.shown_row == last && !batch.shown_line_ended) {
                const std::string& line = batch.shown_line;
                if (size_t at = continues(text, line); at != std::string::npos) {
                    batch.out.append(text, at);
                    if (at < line.size()) text = line;   // the blanks shown stay
                } else {
                    batch.out += '\r' + text;
                    if (line.size() > text.size()) batch.out.append(line.size() - text.size(), ' ');
                }
            } else {
                if (batch.shown_row && batch.shown_row != last) forget_shown_row();
                // After an echoed Enter the terminal is on a fresh line.
                batch.out += text;
            }
            batch.shown_row = last;
            batch.shown_line = text;
            batch.shown_line_ended = false;
        } else {
            emit_changed();
        }
    }
    batch_flush_output();
}

void batch_note_echo(const char* bytes, size_t n) {
    if (!batch.in_echo || !batch.shown_row || batch.shown_line_ended) return;
    // The terminal echoes a line as it is typed; its end moves the
    // terminal on to the next line.
    for (size_t i = 0; i < n; i++) {
        if (bytes[i] == '\n' || bytes[i] == '\r') {
            batch.shown_line_ended = true;
            return;
        }
        batch.shown_line += bytes[i];
    }
}

void batch_finish() {
    if (!batch.on || finishing) return;
    finishing = true;
    batch_flush_rows();
    finishing = false;
}

bool batch_input_poll() {
    if (!batch.on) return false;
    batch_flush_output();
    if (batch.input_ended) return true;
    if (batch.input_watched && (!batch.pending_keys || batch.pending_keys() < input_queue_limit))
        xp_stdin_pause(false);
    return false;
}

void batch_input_exhausted() {
    batch_finish();
    // The run ends as closing the main window ends it: the pictures asked
    // for are written first.
    if (const char* shot = std::getenv("YB_SCREENSHOT"); shot && *shot) window_write_screenshots(shot);
    std::fputs("yb: end of standard input while the program waits for a key\n", stderr);
    std::fflush(stderr);
    program_exit();
}

void batch_decode_keys(std::string& held, const char* bytes, size_t n, bool final,
                       std::vector<int32_t>& keys) {
    std::string in = held;
    held.clear();
    if (bytes) in.append(bytes, n);
    const size_t len = in.size();
    size_t i = 0;
    auto byte = [&](size_t at) { return uint8_t(in[at]); };
    while (i < len) {
        uint8_t b = byte(i);
        if (b == '\r') {
            keys.push_back(13);
            if (i + 1 < len && byte(i + 1) == '\n') i++;
            else if (i + 1 == len && !final) {
                // An LF may follow in the next read: remember the CR was seen.
                held = "\r";
                keys.pop_back();
                return;
            }
            i++;
            continue;
        }
        if (b == '\n') {
            keys.push_back(13);
            i++;
            continue;
        }
        if (b == 0x1B) {
            if (i + 1 >= len || (byte(i + 1) == '[' && i + 2 >= len)) {
                if (!final) {
                    held = in.substr(i);
                    return;
                }
            } else if (byte(i + 1) == '[') {
                static const char arrows[] = "ABCD";
                const char* a = std::strchr(arrows, in[i + 2]);
                if (a && *a) {
                    static const int32_t codes[] = {xp_key_up, xp_key_down, xp_key_right, xp_key_left};
                    keys.push_back(codes[a - arrows]);
                    i += 3;
                    continue;
                }
            }
            keys.push_back(27);
            i++;
            continue;
        }
        if (b >= 0xC2 && b <= 0xF4) {
            // A UTF-8 sequence: its character when Latin-1 has it, '?'
            // otherwise; bytes that do not form one are taken as they are.
            const size_t need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
            const size_t avail = len - i - 1;
            bool cont = true;
            for (size_t k = 1; k <= need && k <= avail; k++)
                if ((byte(i + k) & 0xC0) != 0x80) cont = false;
            if (cont && avail < need && !final) {
                held = in.substr(i);
                return;
            }
            if (cont && avail >= need) {
                uint32_t cp = b & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
                for (size_t k = 1; k <= need; k++) cp = cp << 6 | (byte(i + k) & 0x3F);
                keys.push_back(cp <= 0xFF ? int32_t(cp) : '?');
                i += need + 1;
                continue;
            }
        }
        keys.push_back(b);
        i++;
    }
}

std::string batch_row_text(const std::string& cells) {
    // Code page 1252's characters at 0x80 .. 0x9F; 0 where it has none.
    static const uint16_t cp1252[32] = {
        0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013,
        0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
    };
    size_t end = cells.find_last_not_of(' ');
    std::string out;
    if (end == std::string::npos) return out;
    bool plain = true;
    for (size_t i = 0; i <= end && plain; i++) plain = uint8_t(cells[i] - 0x20) < 0x5F;
    if (plain) return cells.substr(0, end + 1);
    out.reserve(end + 1);
    for (size_t i = 0; i <= end; i++) {
        uint8_t b = uint8_t(cells[i]);
        uint32_t cp = b;
        if (b < 0x20 || b == 0x7F) cp = '?';
        else if (b >= 0x80 && b < 0xA0) cp = cp1252[b - 0x80] ? cp1252[b - 0x80] : '?';
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | cp >> 6);
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xE0 | cp >> 12);
            out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}
