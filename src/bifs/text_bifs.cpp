// Text output, keyboard and mouse input (bifs 43 to 48, 118 to 121, 335,
// 336): the operands are read here, all of them before anything pumps (an
// injected call may move IP), and the work is done by window/text.h.
#include "bifs/args.h"
#include "bifs/bifs.h"
#include "bifs/time.h"
#include "objects/events.h"
#include "vm/errors.h"
#include "vm/operands.h"
#include "vm/state.h"
#include "vm/values/number.h"
#include "window/batch.h"
#include "window/text.h"
#include "window/window.h"

namespace {

bool key_or_timeout() { return event_pending_keys() > 0 || windows.timers.timeout_expired; }
int32_t pending_keys_now() { return event_pending_keys(); }

}  // namespace

// Bifs 43 and 44 (I row, I column, S text): text in a cell.
void bif_write_cell_text() {
    int32_t row = read_int_operand();
    int32_t col = read_int_operand();
    vmaddr cell = string_operand();
    string_hold hold(cell_block(cell));
    str_bytes t = string_bytes(hold.block);
    text_write_cell(row, col, t.p, t.n);
}

// Bif 45 (I row 1, I column 1, I row 2, I column 2): clears the block.
void bif_clear_cells() {
    int32_t r1 = read_int_operand();
    int32_t c1 = read_int_operand();
    int32_t r2 = read_int_operand();
    int32_t c2 = read_int_operand();
    text_clear_cells(r1, c1, r2, c2);
}

// Bif 46 (I row 1, I column 1, I row 2, I column 2, I lines): scrolls the
// block up by that many lines.
void bif_scroll_cells() {
    int32_t r1 = read_int_operand();
    int32_t c1 = read_int_operand();
    int32_t r2 = read_int_operand();
    int32_t c2 = read_int_operand();
    int32_t lines = read_int_operand();
    text_scroll_cells(r1, c1, r2, c2, lines);
}

// Bif 47 (I row, I column): the caret's cell.
void bif_set_caret_position() {
    int32_t row = read_int_operand();
    int32_t col = read_int_operand();
    text_set_caret_position(row, col);
}

// Bif 48 (I on): caret on (1) or off.
void bif_set_caret_on() { text_set_caret_on(read_int_operand()); }

// Bif 118 (N, N unused, -> N x, N y, N state): GET MOUSE.
void bif_get_mouse() {
    number_operand();
    number_operand();
    vmaddr x_out = number_operand();
    vmaddr y_out = number_operand();
    vmaddr state_out = number_operand();
    int32_t x = 0, y = 0, state = 0;
    text_get_mouse(x, y, state);
    set_integer(x_out, x);
    set_integer(y_out, y);
    set_integer(state_out, state);
}

// Bif 119 (I x, I y, I justification, S text): text at a pixel position.
void bif_plot_text() {
    int32_t x = read_int_operand();
    int32_t y = read_int_operand();
    int32_t justification = read_int_operand();
    vmaddr cell = string_operand();
    string_hold hold(cell_block(cell));
    str_bytes t = string_bytes(hold.block);
    text_plot(x, y, justification, t.p, t.n);
}

// Bif 120 (I unused, -> N key): waits for a key. A time-out that fired
// raises 8401 only when no key is waiting; the key it finds is the oldest.
void bif_wait_key() {
    read_int_operand();
    vmaddr out = number_operand();
    window_first_use();
    {
        wait_flag_scope waiting;
        // A person at a terminal sees the prompt before typing; a key that
        // is already waiting needs no prompt shown.
        if (event_pending_keys() == 0) batch_flush_for_wait();
        else batch_flush_output();
        while (event_pending_keys() == 0) {
            if (windows.timers.timeout_expired) {
                windows.timers.timeout_expired = false;
                raise_error(8401);   // the scope restores the wait flag
            }
            if (batch_input_poll()) {
                // Keys the end of input let through may still be on their way.
                text_wait_step(nullptr, 0);
                if (event_pending_keys() == 0) batch_input_exhausted();
                break;
            }
            text_wait_step(key_or_timeout, 1000);
        }
    }
    set_integer(out, int16_t(event_take_oldest_key()));
}

// Bif 121 (I unused, -> N waiting): 1 when a key is waiting.
void bif_key_waiting() {
    read_int_operand();
    vmaddr out = number_operand();
    batch_input_poll();
    set_integer(out, event_pending_keys() > 0 ? 1 : 0);
}

// Bif 335 (I seconds): starts the input time-out.
void bif_start_input_timeout() { text_input_timeout_start(read_int_operand()); }

// Bif 336: forgets the input time-out.
void bif_cancel_input_timeout() { text_input_timeout_cancel(); }

// The key count the text layer and batch mode read (they sit below the
// event queue).
void text_bifs_install() {
    text.pending_keys = pending_keys_now;
    batch.pending_keys = pending_keys_now;
}
