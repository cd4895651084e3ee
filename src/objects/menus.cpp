// Menus: the menu table's CREATE, FREE and methods (menu titles and items,
// ids 10001..14999).
#include "base/process.h"
#include "objects/attrs.h"
#include "objects/objects.h"
#include "vm/errors.h"
#include "vm/values/number.h"
#include "window/window.h"

namespace {

// Frees a menu entry and, depth first, every entry whose parent it is.
void menu_free(int32_t id, int depth = 0) {
    menu_entry& m = objects.menus[size_t(id - first_menu_id)];
    m.used = false;
    if (depth > 64) return;  // a parent chain can only be this deep through a damaged program
    for (int32_t k = first_menu_id; k <= objects.highest_menu; k++) {
        menu_entry& child = objects.menus[size_t(k - first_menu_id)];
        if (child.used && child.parent == id) menu_free(k, depth + 1);
    }
}

}  // namespace

void menu_create(const object_call& c) {
    attr_input in{c.strs, c.nums, 0, 1};
    in.need(2, 0);
    int32_t type = in.num(), parent = in.num();
    int32_t id = objects_hand_out(objects.menus, first_menu_id, last_menu_id, objects.highest_menu, 0,
                                  [](const menu_entry& m) { return !m.used; });
    menu_entry& m = objects.menus[size_t(id - first_menu_id)];
    m = menu_entry{id, true, type, parent, windows.current};
    set_integer(c.id_cell, id);
    if (attr_count(c.attrs) > 0) object_not_built("menu SET at CREATE of", 2, id, err_obj_object_method);
}

menu_entry& menu_checked(int32_t id) {
    if (id < first_menu_id || id > objects.highest_menu) raise_error(err_obj_bad_id);
    menu_entry& m = objects.menus[size_t(id - first_menu_id)];
    if (!m.used) raise_error(err_obj_freed);
    return m;
}

// Methods 1..6 of an id in the menu range (the dispatcher sends nothing else).
void menu_method(const object_call& c, int32_t id) {
    int32_t m = c.method;
    if (m == 6) {
        if (id < 0) object_not_built("menu (negative id)", m, id, err_obj_object_method);
        menu_checked(id);
        menu_free(id);
        return;
    }
    menu_checked(id);
    if (m == 1 || m == 5) return;
    object_not_built("menu", m, id, err_obj_object_method);
}
