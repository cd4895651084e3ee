// Raising numbered exceptions.
//
// A raise is a C++ exception caught at the landing point of the interpreter
// loop that is running (the main loop, or a nested loop, each with its own
// try/catch). It must never unwind through Qt code: anything called from a
// Qt callback runs B-code in a nested loop with its own landing point.
#pragma once

#include <cstdint>

#include "vm/memory.h"

// What travels from the raise to the landing point. The handler search
// (line tables, frames, history) runs at the landing point, not here, so the
// throw itself stays cheap and never touches Qt. Nothing between the throw
// and the landing point touches the VM registers, so the landing point sees
// IP and the frames exactly as the raise left them.
struct vm_raise {
    int32_t code;   // the error number (positive: language, negative: system)
    vmaddr text;    // string block with the error text, or 0 (the empty text)
    // Set only when a recorded exception is passed on to outer handlers.
    uint8_t flag = 0;         // flag byte of the error position
    bool continuing = false;  // the history already holds this error's entries
    int32_t line = 0;         // explicit error line, 0 = the frame's own line
};

// Error codes the core raises itself.
enum : int32_t {
    err_overflow = 1002,
    err_string_too_long = 1106,
    err_subscript = 2001,
    err_division_by_zero = 3001,
    err_too_large_for_accuracy = -3051,
    err_out_of_memory = 5000,
    err_array_too_large = 5001,
    err_return_without_gosub = 10002,
    err_system = -555,  // "System error.": retry, continue or pass-on without a recorded error
};

// Raise with the empty string as text.
[[noreturn]] void raise_error(int32_t code);
// Raise with the given text block.
[[noreturn]] void raise_error_text(int32_t code, vmaddr text);
// Raise, unless no handler would take the error before the first unprotected
// frame that has line numbers: then return without any effect, so a program
// without handlers goes on as if nothing happened.
void raise_error_soft(int32_t code);
