// Shapes beyond xp.h's lines, rectangles, ovals and polygons: arcs, pies
// and rounded rectangles (graphic objects draw them). Same rules as the
// other shapes: the drawable's tools, clip and draw mode, each pixel
// combined once, no antialiasing; right and bottom of r are outside.
#pragma once

#include "window/toolkit/xp.h"

// The part of the ellipse inscribed in r from the ray through (x0, y0) to
// the ray through (x1, y1), counter-clockwise on the screen, both rays
// from the middle of r; equal rays give the whole ellipse. The arc is the
// outline only (pen); the pie is the sector, filled with the brush and
// outlined, its two radii included.
void xp_dwin_draw_arc(xp_id dw, const xp_rect& r, int x0, int y0, int x1, int y1);
void xp_dwin_draw_pie(xp_id dw, const xp_rect& r, int x0, int y0, int x1, int y1);
// Rectangle whose corners are quarters of an ellipse oval_w wide and
// oval_h high (0: square corners), filled with the brush, outlined.
void xp_dwin_draw_roundrect(xp_id dw, const xp_rect& r, int oval_w, int oval_h);
