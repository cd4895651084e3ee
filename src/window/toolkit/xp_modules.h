// The toolkit's lazily loaded parts, Qt-free.
//
// Sound (Qt Multimedia and the Pulse client under it) and handing a job to
// a CUPS queue (libcups, with Avahi and the TLS stack under it) are loaded
// on first use, not at start-up, since few programs play a note or print to
// a queue and every program would pay for them. Without them sound is
// silence of the right length and printing goes to PDF files.
#pragma once

// Tests: the module or library with this file name ("yb-audio.so",
// "libcups.so.2") counts as missing until xp_reset, as on a machine where
// it is not installed.
void xp_test_hide_module(const char* file);
