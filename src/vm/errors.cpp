/*
 * Turns error codes into thrown vm_raise values; land_once replaces text 0 with empty_string.
 */
#include "vm/errors.h"

void raise_error(int32_t code) { throw vm_raise{code, 0}; }

void raise_error_text(int32_t code, vmaddr text) { throw vm_raise{code, text}; }
