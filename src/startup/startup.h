// The entry point of the run-time (see main.cpp) and the application
// event callback.
#pragma once

#include "window/toolkit/xp.h"

int yb_main(int argc, char** argv);

// The application event callback: 0 links the image and runs the program
// (never returns), 5 ends the run, 17 goes to app_quit_handler. Returns 0.
long app_event(const xp_event& ev);

// Handles the system's quit request (event 17); the default-window code
// installs its own. The default ends the run when the session ends now and
// grants a request that only asks.
using app_quit_fn = void (*)(const xp_event& ev);
extern app_quit_fn app_quit_handler;

// The quit handler back to the default.
void startup_reset();

// The create event's work: the hidden default window, the empty event
// queue, then linking and the run (never returns).
void start_program();

// Installs what the object layer and start-up lend the window layer: the
// event queue's hook into the window callback, the window code's quit
// handling. runtime_install calls it.
void install_layers();
