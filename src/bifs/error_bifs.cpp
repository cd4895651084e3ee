// Error bifs: the error history, the recorded error of the innermost frame
// that handles one, the last raised code, retry and continue.
#include <cstring>

#include "bifs/bifs.h"
#include "vm/exceptions.h"
#include "vm/frames.h"
#include "vm/operands.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

// Bif 35 (N line out, S name out): the next history entry; after the last
// one, -1 and the empty string.
void bif_error_history_entry() {
    vmaddr line = number_operand();
    vmaddr name = string_operand();
    if (exc.cursor >= exc.count) {
        string_set_bytes(name, "", 0);
        set_integer(line, -1);
        return;
    }
    const history_entry& e = exc.history[exc.cursor];
    // The string first: a name too long for the cell raises before
    // anything is written.
    string_set_bytes(name, e.name.data(), int32_t(e.name.size()));
    set_integer(line, e.line);
    exc.cursor++;
}

// Bif 37 (S out): the recorded error text.
void bif_error_text() {
    vmaddr out = string_operand();
    string_assign(out, vm_rd32(error_frame() + fh_error_text));
}

// Bif 38 (N out): the code of the most recent raise.
void bif_last_error_code() { set_integer(number_operand(), exc.last_code); }

// Bif 310 (N out): the recorded error line.
void bif_error_line() {
    vmaddr out = number_operand();
    set_integer(out, int32_t(vm_rd32(error_frame() + fh_error_pos) >> 8));
}

// Bif 311 (N out): the recorded error code, moved 100000 away from zero
// when the error passed a frame with line numbers before its handler.
void bif_error_code() {
    vmaddr out = number_operand();
    vmaddr f = error_frame();
    int32_t code = vm_rds32(f + fh_error_code);
    // 32-bit wraparound, as the original arithmetic did, for codes near the ends.
    if ((vm_rd32(f + fh_error_pos) & 0xFF) != 0)
        code = int32_t(code < 0 ? uint32_t(code) - 100000u : uint32_t(code) + 100000u);
    set_integer(out, code);
}

// Bif 346: resume at the start of the failing line.
void bif_retry() { retry_error_line(); }

// Bif 347: resume after the failing line.
void bif_continue() { continue_after_error_line(); }
