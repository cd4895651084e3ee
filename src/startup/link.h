// Linking the program image and starting the interpreter.
#pragma once

// Performs the linking steps and runs the main interpreter loop; returns
// only through a process end.
void link_and_start();

// The restart point: links vm.image (check, string relocation, routine
// records, duplicate-bif check, stack registers, first frame, floating
// point) and leaves IP at the entry routine's first instruction. Linking
// runs it once; image replacement (bif 372) runs it again on the new image.
void link_image();

// Frees the program's memory at its end: routine records, the image (read
// from the executable or installed by image replacement), the data kept
// for the next program, and the value stack.
void link_release_memory();
