// The Object interface: ids, the object, menu and group tables, method
// dispatch, CREATE, COPY and FREE.
//
// One id space, split by range (the range alone picks the table):
//       0          the default window          window table (window.h)
//       1 .. 99    windows, printer windows    window table
//     101 .. 10000 graphic objects, controls   object table (index id - 101)
//   10001 .. 14999 menu titles and items       menu table   (index id - 10001)
//   15001 .. 19999 groups                      group table  (index id - 15001)
// Ids 100 and 15000 are never handed out. A table whose range is used up
// refuses CREATE with -11220 rather than hand out an id that the
// dispatcher would route to another table.
//
// Each table hands out the lowest free slot from its first id up to the
// highest id handed out, else highest + 1; capacity grows by 10 entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vm/memory.h"

// Error codes of the Object interface.
enum : int32_t {
    err_obj_bad_id = -11220,
    err_obj_freed = -11221,
    err_obj_sys_info = -11222,
    err_obj_attr_not_used = -11223,
    err_obj_group_method = -11224,
    err_obj_bad_attribute = -11225,
    err_obj_font_style = -11227,
    err_obj_font_size = -11228,
    err_obj_not_textedit = -11229,
    err_obj_id_range = -11236,
    err_obj_window_method = -11237,
    err_obj_object_method = -11238,
    err_obj_show_window = -11239,
    err_obj_create_kind = -11240,
    err_obj_control_type = -11257,
    err_obj_graphic_type = -11258,
    err_obj_window_type = -11259,
    err_obj_select_unshown = -11264,
    err_obj_brush_pattern = -11265,
    err_obj_pen_pattern = -11266,
    err_obj_rect_empty = -11271,
    err_obj_not_enough_values = -11273,
};

// Kinds chosen by CREATE's first value.
enum : int32_t {
    kind_graphic = 0, kind_window = 1, kind_control = 2, kind_menu = 3, kind_group = 4,
    kind_printer = 5, kind_free = -1,
};

// Object flags.
enum : int32_t { oflag_shown = 0x1, oflag_sensitive = 0x2, oflag_user_units = 0x4, oflag_realised = 0x8 };

constexpr int32_t first_object_id = 101, last_object_id = 10000;
constexpr int32_t first_menu_id = 10001, last_menu_id = 14999;
constexpr int32_t first_group_id = 15001, last_group_id = 19999;

// The kind's own record of a graphic object or control. The drawing and
// control code add their fields here; COPY copies the whole record.
struct object_record {
    int32_t sub_type = -1;   // graphic type or control type; -1 not set
};

struct object_entry {
    int32_t id = 0;
    std::string name;
    bool has_name = false;
    int32_t kind = kind_free;
    std::unique_ptr<object_record> data;
    int32_t window = -1;      // the window it belongs to, -1 none
    int32_t group = 0;        // general group, 0 none
    int32_t flags = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    uint16_t relative = 0;    // bit 0 left, 1 right, 2 bottom, 3 top
};

struct menu_entry {
    int32_t id = 0;
    bool used = false;
    int32_t type = 0;         // menu type (values element 2)
    int32_t parent = 0;       // parent menu id (values element 3)
    int32_t window = -1;
};

struct group_entry {
    int32_t id = 0;
    bool used = false;
    int32_t type = 0;
    std::vector<int32_t> members;
};

struct object_state {
    std::vector<object_entry> objects;   // index id - 101
    int32_t highest_object = 100;
    std::vector<menu_entry> menus;       // index id - 10001
    int32_t highest_menu = 10000;
    std::vector<group_entry> groups;     // index id - 15001
    int32_t highest_group = 15000;
    int32_t free_object_hint = 0;        // no free object slot below this index
};
extern object_state objects;

void objects_reset();
// Fills the window layer's hooks (redraw list, closing windows).
void objects_install();

// The operands of one call of the interface: the id cell, and the holders
// of the attributes, values$ and values arrays.
struct object_call {
    int32_t method = 0;
    vmaddr id_cell = 0;
    vmaddr attrs = 0, strs = 0, nums = 0;
};
// Bif 508's work (bif 487 builds arrays and comes here too).
void object_interface(const object_call& c);

// The entry of object id when it is in use; raises -11220 / -11221.
object_entry& object_checked(int32_t id);

// Frees every object belonging to window n (a window being freed).
void objects_free_window_objects(int32_t window);

// Window objects (win_objects.cpp): what the methods keep beside each
// window record.
struct window_extra {
    double screen[4] = {0, 0, 0, 0};   // the screen rectangle, as given
    std::string font_name = "courier";  // up to 127 characters
    int32_t font_size = 10;
    int32_t font_style = 0;
    int32_t cursor = 0;                  // 0 arrow, 1 wait, 2 cross, 3 I-beam
    int32_t immune = 1;                  // 1, 0, or -1 for a negative value
};
struct window_object_state {
    window_extra win[100];
    bool key_codes = false;              // SYS_INFO "key codes"
    uint8_t delimiter = '|';             // SYS_INFO "delimiter" (the bifs keep theirs in step)
};
extern window_object_state window_objects;
void window_objects_reset();

void window_method(const object_call& c, int32_t id);
int32_t window_create(const object_call& c);
void window_object_free(int32_t n);
