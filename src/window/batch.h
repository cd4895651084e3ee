// Batch mode: a bound text program as a citizen of a shell pipeline.
//
// On when the run is headless, or with YB_BATCH=1 (the windows then stay on
// the offscreen platform); YB_BATCH=0 turns it off. While it is on:
//
// - The text the program writes into the default window's cells also goes
//   to standard output, one line per row. A shadow grid holds the cells; a
//   row goes out when the program moves on to a later row, scrolls it away,
//   clears it, or ends. A row goes out once however often it was rewritten
//   before; trailing blanks are cut; rows left blank between written ones
//   go out as empty lines, as the window shows them. A row changed after it
//   went out goes out again at the next of those moments.
// - Bytes of standard input become character keys of the default window,
//   through the toolkit's injection path: LF (or CR, or CR LF) is Enter,
//   13; ESC [ A, B, C, D are the arrow keys; UTF-8 sequences give their
//   Latin-1 character; anything else is its byte. When standard input has
//   ended and the program waits for a key, the run ends as a closed main
//   window would: exit code 0 and a line on standard error.
// - Standard output is written in large pieces, and flushed whenever the
//   program waits (keys, the pause), before a child program starts and at
//   the end. On a terminal, a wait also shows the row the program waits on
//   so far (a prompt), without its line end; the rest of the row follows
//   when it goes out, and what the terminal itself echoed of a typed line
//   is not written again. A reader that goes away (`prog | head -1`) ends the run
//   cleanly with exit code 0 instead of a signal death: SIGPIPE is ignored
//   and EPIPE is the end.
// - Nobody can see the window: text is drawn into its pixels only when
//   YB_SCREENSHOT asks for a picture of it (drawing and scrolling a window
//   costs some five hundred times what a line of output does).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct batch_state {
    bool on = false;
    bool draw_pixels = true;        // also draw the text into the window
    // The grid: rows 1..rows, columns 1..cols, blank cells ' '. Sized when
    // the default window's font is first measured (grid_pending until then:
    // no rows, nothing written), from the client area at the start.
    int32_t rows = 0, cols = 0;
    bool grid_pending = false;
    int32_t pending_width = 0, pending_height = 0;
    std::vector<std::string> grid;  // index row - 1
    std::vector<uint8_t> changed;   // a row above out_row changed since it went out
    int32_t out_row = 1;            // rows above it have gone out
    std::string out;                // standard output not yet written
    bool out_tty = false;           // standard output is a terminal: line at a time
    bool out_closed = false;        // the reader went away
    // The row shown in part on a terminal while the program waits on it:
    // what the terminal's current line holds since (that row's text, then
    // what the terminal echoed of the keys typed), and whether the echo
    // ended that line (Enter).
    int32_t shown_row = 0;          // 0: none
    std::string shown_line;
    bool shown_line_ended = false;
    bool in_echo = false;           // standard input is a terminal that echoes
    int32_t last_write_row = 0;     // where the last write ended (0: scrolled since)
    int32_t last_write_end = 0;
    // Standard input.
    bool input_watched = false;
    bool input_missing = false;     // the process had no standard input
    bool input_ended = false;       // end of input (or no input at all)
    std::string input_held;         // an escape or UTF-8 sequence cut by a read
    int32_t input_window = -1;      // toolkit window the keys go to
    // Keys queued and not yet taken (installed by the layers that own the
    // event queue); reading pauses above input_queue_limit.
    int32_t (*pending_keys)() = nullptr;
};
extern batch_state batch;

constexpr int32_t input_queue_limit = 4096;

// Batch mode off, grid and input state cleared (runtime_reset; the
// key-count hook comes back with runtime_install).
void batch_reset();

// First thing at start: a standard stream the process was started without
// (`prog <&-`) is opened on /dev/null, so that no file opened later takes
// its number and is read or written as that stream; a missing standard
// input counts as ended.
void batch_guard_standard_streams();
// Before the toolkit starts: YB_BATCH=1 keeps the windows offscreen.
void batch_configure_platform();
// After the default window exists: decides whether batch mode is on (see
// the top of this file), keeps the client area for the grid, and starts
// watching standard input for toolkit window `tk_window`.
void batch_start(int32_t tk_window, int32_t client_width, int32_t client_height);
// Sizes a pending grid: the client area kept at the start in cells of
// `char_width` x `line_height` pixels (window_font calls it with the
// default window's font, before any cell is written).
void batch_size_grid(int32_t char_width, int32_t line_height);
// Turns batch mode on for a grid of that size without touching the
// process's streams or signals (tests of the grid); `terminal`: standard
// output is a terminal, `echo`: standard input a terminal that echoes.
void batch_start_grid(int32_t rows, int32_t cols, bool terminal = false, bool echo = false);
// The same with the grid still to be sized (batch_size_grid) from a client
// area of that many pixels: what batch_start does.
void batch_start_pending(int32_t client_width, int32_t client_height, bool terminal = false, bool echo = false);

// The text operations on the default window's cells, as bifs 43/44, 45 and
// 46 do them (rows and columns from 1, unchecked: what lies outside the
// grid is cut away).
void batch_write(int32_t row, int32_t col, const uint8_t* text, uint32_t n);
void batch_clear(int32_t row1, int32_t col1, int32_t row2, int32_t col2);
void batch_scroll(int32_t row1, int32_t col1, int32_t row2, int32_t col2, int32_t lines);

// Writes out every row that holds something not yet written, and flushes
// standard output (before a child program starts; at the end).
void batch_flush_rows();
// Flushes what is buffered (before a wait).
void batch_flush_output();
// Before a key wait or a pause: on a terminal, first the rows written so far
// and the one the program waits on, without its line end; then the flush.
void batch_flush_for_wait();
// Bytes a terminal that echoes has shown of standard input (on_input calls
// it with what it read; tests call it directly).
void batch_note_echo(const char* bytes, size_t n);
// The run ends: the rest of the rows, then the flush.
void batch_finish();

// Key waits call this while they wait: reading resumes when the queue has
// room again. True when standard input has ended and no key it gave is
// still on its way (the wait then ends the run).
bool batch_input_poll();
// Ends the run because a key wait found standard input at its end.
[[noreturn]] void batch_input_exhausted();

// Decodes standard-input bytes into key codes (kept here so the decoder is
// testable on its own); `held` carries a sequence cut at the end of a read.
// At the end of input (`final`), a held sequence is given byte by byte.
void batch_decode_keys(std::string& held, const char* bytes, size_t n, bool final,
                       std::vector<int32_t>& keys);
// The bytes a row of cells goes out as: Windows text (code page 1252) as
// UTF-8; control characters as '?'.
std::string batch_row_text(const std::string& cells);
