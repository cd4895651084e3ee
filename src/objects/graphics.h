// Graphic objects: shapes and images kept in the object table and drawn in
// their window whenever it is repainted.
//
// Types (attribute "graphic type"): 0 oval, 1 line, 2 rectangle, 3 arc,
// 4 pie, 5 arrow line, 6 rounded rectangle, 7 polygon, 8 polyline,
// 9 image; -1 (a new object) draws nothing.
//
// An object draws on its window only, never on the window's backing
// pixmap: the pixmap holds what the program drew with the drawing bifs,
// and a repaint copies it back and then replays the window's redraw list,
// so an object that is erased, moved or freed leaves nothing behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "objects/objects.h"
#include "window/image.h"

enum : int32_t {
    gtype_oval = 0, gtype_line = 1, gtype_rect = 2, gtype_arc = 3, gtype_pie = 4, gtype_arrow = 5,
    gtype_roundrect = 6, gtype_polygon = 7, gtype_polyline = 8, gtype_image = 9,
};

struct graphic_record : object_record {
    // Pen (width, colour, style, pattern), brush (colour, pattern), the
    // background colour and the draw mode; colours are colour numbers.
    int32_t pen_width = 1, pen_colour = -1, pen_style = 0, pen_pattern = 2;
    int32_t brush_colour = -2, brush_pattern = 2;
    int32_t back_colour = -2;
    int32_t draw_mode = 0;
    // Arc and pie: the points on the oval where they start and stop.
    int32_t start_x = 0, start_y = 0, stop_x = 0, stop_y = 0;
    int32_t arrows = 0;                  // arrow line: 1 at the start, 2 at the end
    int32_t oval_width = 0, oval_height = 0;   // rounded rectangle
    std::vector<int16_t> points;         // polygon, polyline: x, y pairs
    // Image: the file it came from, its type, the picture, its size.
    std::string file_name, file_type;
    picture image;
    int32_t image_width = 0, image_height = 0;
    int32_t force_palette = 0;
    int32_t last_set = 0;                // the attribute a SET handled last

    graphic_record() = default;
    graphic_record(const graphic_record&) = default;
    graphic_record& operator=(const graphic_record&) = delete;
    ~graphic_record() override { image_release(image); }
    // COPY: the copy owns its points and its picture (with a palette of its own).
    std::unique_ptr<object_record> clone() const override {
        auto c = std::make_unique<graphic_record>(*this);
        c->image = image_copy(image);
        return c;
    }
};

// The rectangle an object is drawn in: its own, right and bottom taken
// from the client area's right and bottom edges when relative.
xp_rect graphic_draw_rect(const object_entry& e);
// Draws a graphic object in its window as its record says (nothing for a
// type not set, an image without pixels, or a window not on the screen).
void graphic_draw(const object_entry& e);
