// Drawing in the current window: lines, rectangles, ellipses, points,
// polylines, polygons, flood fills, the clip rectangle, the palette type,
// colour mixes, the foreground and background colours and reading pixels.
//
// Positions are client pixels; the bifs hand them over as they read them
// and the services here use them as 16-bit values, saturated (a coordinate
// beyond the 16-bit plane stands for its edge, so a far-away point never
// wraps round into the window). Every service draws on the window and,
// with the same tools, on its backing pixmap, shows the default window on
// first use (except where said) and ends with the refresh step. Rectangles
// given by their corners include both corners.
#pragma once

#include <cstdint>
#include <vector>

struct draw_state {
    int32_t palette_type = 0;   // bif 40's type, read back by bif 41
};
extern draw_state draw;

void draw_reset();

// Bif 40: loads the colour table from the palette of that type (2 system,
// 3 the fixed 16-entry palette, 4 palette A, 5 the default palette; any
// other type: the standard sixteen colours into entries 0..15).
void draw_set_palette_type(int32_t type);

// Bif 49. Mode -2: the components of named colour |n|; -1: of colour n;
// 1: sets colour n from red, green, blue (in/out as integers); others:
// nothing. Returns false when nothing is to be written back.
bool draw_colour_mix(int32_t mode, int32_t n, int32_t& red, int32_t& green, int32_t& blue);

// Bif 50: a line that includes its end point when the pen is thinner than 2.
void draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Bif 51: filled rectangle, corners included; colour -99 is the current
// brush colour, others set pen, brush and text colour for this drawing.
void draw_fill_rect(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t colour);
// Bif 52: which 0 background, 1 foreground.
void draw_set_colour(int32_t which, int32_t colour);
// Bif 53: fills the 4-connected area of the colour at (x, y) inside the
// rectangle, on the backing pixmap when there is one (the window then
// shows the result at once).
void draw_flood_fill(int32_t x, int32_t y, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     int32_t colour);
// Bif 57: ellipse inscribed in the box, drawn inside the clip box. Raises
// -11271 for a box with no width or no height.
void draw_ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t cl, int32_t ct,
                  int32_t cr, int32_t cb);
// Bif 443: the clip rectangle of the window and its pixmap (no first use,
// nothing drawn).
void draw_set_clip(int32_t left, int32_t right, int32_t top, int32_t bottom);
// Bif 446: mode 0 points, 1 polyline, 2 polygon; xy holds x, y pairs.
void draw_points(int32_t mode, const std::vector<int32_t>& xy);
// Bif 479: the pixel at (x, y) of the backing pixmap (else the window);
// false when it cannot be read (outside the drawable or its clip).
bool draw_read_pixel(int32_t x, int32_t y, uint32_t& rgb);
// The first colour number 0..M whose table value is rgb, or -1.
int32_t draw_colour_number_of(uint32_t rgb);
