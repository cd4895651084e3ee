// The splash screen: a picture shown at start, before the default window,
// when the file "YBSPLASH.BMP" exists. It closes on a click, or when the
// program dismisses it (bif 437 "DISMISS SPLASH").
#pragma once

#include <string>

#include "window/image.h"

struct splash_state {
    int32_t window = -1;      // the splash's toolkit window, -1 none
    picture pic;              // its picture (first 8 bytes 0)
    int32_t width = 0, height = 0;
};
extern splash_state splash;

// Forgets the splash (the toolkit's own reset releases its window).
void splash_reset();

// Reads the BMP file at `path` quietly; when it is a picture, opens the
// splash window in the middle of the screen. Returns whether it did. A
// missing or damaged file shows nothing and raises nothing.
bool splash_show(const std::string& path);
// Closes the splash window if it is open.
void splash_dismiss();
// Puts the splash back above the program's windows (after the default
// window is shown and raised, which would otherwise hide it).
void splash_keep_above();
