// Raw memory for B-code: blocks that string_to_memory hands out, and PEEK
// and POKE on them.
#pragma once

#include <cstdint>

#include "vm/memory.h"

// True when bytes a ... a + n - 1 all lie inside one block that
// string_to_memory handed out.
bool raw_memory_holds(vmaddr a, uint32_t n);

// Forgets every block (they are never freed during a run; tests call this
// after vm_memory_reset, which frees them all).
void raw_memory_forget();
