// Standard input as a source of window events (batch mode).
#pragma once

#include <cstddef>

// Gets each piece of standard input as it is read, and (nullptr, 0) once at
// its end. Runs from inside the pump, through the toolkit's delivery point.
using xp_input_fn = void (*)(const char* bytes, size_t n);

// Watches file descriptor 0: whenever the pump finds it readable, one read
// (it does not block then; the descriptor's own mode is left alone, since
// it is shared with the shell) is handed to `fn`. False when there is
// nothing to watch (closed descriptor): `fn` is then not called.
bool xp_stdin_watch(xp_input_fn fn);
// Stops and resumes reading (the reader of the keys is behind).
void xp_stdin_pause(bool paused);
// Stops watching for good.
void xp_stdin_stop();
