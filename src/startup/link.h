// Linking the program image and starting the interpreter.
#pragma once

#include <cstdint>

#include "vm/memory.h"

// Performs the linking steps and runs the main interpreter loop; returns
// only through a process end.
void link_and_start();

// The restart point: links vm.image (check, string relocation, routine
// records, duplicate-bif check, stack registers, first frame, floating
// point) and leaves IP at the entry routine's first instruction. Linking
// runs it once; image replacement (bif 372) runs it again on the new image.
void link_image();

// Frees the program's memory at its end (release_program_memory), the sound
// player stopped first: it may hold one of the program's strings.
void link_release_memory();

// Image replacement (bif 372, through replace_image_hook): `len` bytes at
// `text` become the image, linked again on the same stack.
void link_replace_image(vmaddr text, uint32_t len);
