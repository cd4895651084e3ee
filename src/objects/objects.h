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

// The kind's own record of a graphic object or control. Each kind derives
// its record from this one (graphics.h, controls.h); COPY clones it.
struct object_record {
    int32_t sub_type = -1;   // graphic type or control type; -1 not set
    virtual ~object_record() = default;
    virtual std::unique_ptr<object_record> clone() const { return std::make_unique<object_record>(*this); }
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

// Menu item flags.
enum : int32_t { mflag_enabled = 0x1, mflag_checked = 0x2, mflag_checkable = 0x4, mflag_separator = 0x8 };

struct menu_entry {
    int32_t id = 0;
    bool used = false;
    int32_t type = 0;         // 0 bar title, 1 item
    int32_t parent = 0;       // window id of a title, menu id of an item
    int32_t window = -1;      // the window at the root of its chain
    std::string text;
    int32_t mkey = 0;         // keyboard shortcut
    int32_t flags = mflag_enabled;
    std::vector<int32_t> children;   // item ids in order
};

struct group_entry {
    int32_t id = 0;
    bool used = false;
    int32_t type = 0;                // 0 button group, else a general group
    std::vector<int32_t> members;    // object ids in the order added
    std::vector<int32_t> natives;    // their native controls (-1 until shown), parallel
};

struct object_call;
struct attr_input;
struct attr_output;

// What a kind of object (graphic objects, controls) adds to the shared
// core. The kind's unit fills its table in objects_install(); an empty
// entry means the core does without (or answers "not built yet").
struct object_kind_ops {
    // A new record for CREATE (the core's plain record when empty).
    std::unique_ptr<object_record> (*make)() = nullptr;
    // SET and GET of attribute number a; false leaves it to the core
    // (attributes 1..11), which raises -11223 beyond those.
    bool (*set_attr)(object_entry& e, int32_t a, attr_input& in) = nullptr;
    bool (*get_attr)(const object_entry& e, int32_t a, attr_output& out) = nullptr;
    // After a whole SET call (the native part follows the new values).
    void (*after_set)(object_entry& e) = nullptr;
    // Methods 4 SHOW, 5 ERASE, 7 SELECT and 20..26 (text edit).
    void (*method)(const object_call& c, object_entry& e) = nullptr;
    // Before the slot is emptied by FREE (or its window going away).
    void (*freeing)(object_entry& e) = nullptr;
    // After COPY made entry `copy` from `from`.
    void (*copied)(const object_entry& from, object_entry& copy) = nullptr;
    // A replay of its window's redraw list reached the object.
    void (*redraw)(object_entry& e) = nullptr;
};
extern object_kind_ops graphic_ops, control_ops;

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
// The entry of id when it is an object in use, else null (never raises).
object_entry* object_at(int32_t id);

[[noreturn]] void objects_range_used_up();   // raises -11220
// Hands out an id of a table (its lowest free slot from `from`, else
// highest + 1, growing it by 10); -11220 when the range is used up.
template <class T, class F>
int32_t objects_hand_out(std::vector<T>& table, int32_t first, int32_t last, int32_t& highest, int32_t from,
                         F is_free);

// Raises `code` after a debug-log line naming what is not built yet.
[[noreturn]] void object_not_built(const char* what, int32_t method, int32_t id, int32_t code);

// Menus (menus.cpp) and groups (groups.cpp): CREATE and the methods.
void menu_create(const object_call& c);
void menu_method(const object_call& c, int32_t id);
menu_entry& menu_checked(int32_t id);
void group_create(const object_call& c);
void group_method(const object_call& c, int32_t id);
group_entry& group_checked(int32_t id);
// The group of id when it is in use, else null (never raises).
group_entry* group_at(int32_t id);
// Member `id` of group `group` got its native control (its first SHOW).
void group_native_shown(int32_t group, int32_t id, int32_t native);
// An object being freed leaves the groups it belongs to.
void group_forget_member(const object_entry& e);
// Runs method 4 SHOW or 5 ERASE on an object (group SHOW and ERASE).
void object_show_erase(object_entry& e, int32_t method);
// A window's menu bar to its toolkit window (its first SHOW), and the
// window's menus released with its record.
void menus_window_shown(int32_t window);
void menus_window_destroyed(int32_t window);

// Graphic objects (graphics.cpp) fill graphic_ops and their window hooks.
void graphics_install();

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
    // The window's menu record: its bar titles in order, the first menu
    // made for it, and whether its toolkit window carries the bar.
    bool has_menu = false;
    std::vector<int32_t> menu_titles;
    int32_t first_menu = 0;
    bool menu_installed = false;
};
struct window_object_state {
    window_extra win[100];
    bool key_codes = false;              // SYS_INFO "key codes"
    uint8_t delimiter = '|';             // SYS_INFO "delimiter" (the bifs keep theirs in step)
};
extern window_object_state window_objects;
void window_objects_reset();

struct scroll_record;   // window/window.h
// The rule of a scroll record's fields (windows' bars and scroll-bar
// controls alike): field f (21..25, 56, 59) set to v, the range kept in
// order and the proportion at least 1.
void scroll_record_set(scroll_record& s, int32_t f, int32_t v);

// Font styles as words (windows and text edits): the bits of the words a
// string contains (italic 2, bold 1, underline 4, strikeout 128, plain 0;
// -11227 when it holds none), and the words of the bits set.
int32_t font_style_of(std::string s);
std::string font_style_words(int32_t style);
// The toolkit's style bits (xp_fs_*) for a program's style bits.
int font_style_toolkit(int32_t style);

void window_method(const object_call& c, int32_t id);
int32_t window_create(const object_call& c);
// CREATE kind 5: a printer window on the current window's printer.
void printer_window_create(const object_call& c);
void window_object_free(int32_t n);

// --- template definitions -------------------------------------------------

#include <algorithm>

template <class T, class F>
int32_t objects_hand_out(std::vector<T>& table, int32_t first, int32_t last, int32_t& highest, int32_t from,
                         F is_free) {
    for (int32_t id = first + from; id <= highest; id++)
        if (is_free(table[size_t(id - first)])) return id;
    if (highest >= last) objects_range_used_up();
    int32_t id = highest + 1;
    size_t need = size_t(id - first) + 1;
    if (need > table.size()) {
        if (table.capacity() < table.size() + 10)
            table.reserve(table.capacity() + std::max<size_t>(10, table.capacity() / 2));
        table.resize(table.size() + 10);
    }
    highest = id;
    return id;
}
