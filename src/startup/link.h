// Linking the program image and starting the interpreter.
#pragma once

// Performs the linking steps and runs the main interpreter loop; returns
// only through a process end.
void link_and_start();
