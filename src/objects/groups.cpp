// Groups: the group table's CREATE and methods (ids 15001..19999).
#include "objects/attrs.h"
#include "objects/objects.h"
#include "vm/errors.h"
#include "vm/values/number.h"

void group_create(const object_call& c) {
    attr_input in{c.strs, c.nums, 0, 1};
    int32_t type = value_count(c.nums, -1) > 1 ? in.num() : 0;
    int32_t id = objects_hand_out(objects.groups, first_group_id, last_group_id, objects.highest_group, 0,
                                  [](const group_entry& g) { return !g.used; });
    group_entry& g = objects.groups[size_t(id - first_group_id)];
    g = group_entry{};
    g.id = id;
    g.used = true;
    g.type = type;
    set_integer(c.id_cell, id);
    // Membership from the third value on.
    for (int32_t n = value_count(c.nums, -1); in.ni < n;) g.members.push_back(in.num());
}

group_entry& group_checked(int32_t id) {
    if (id < first_group_id || id > objects.highest_group) raise_error(err_obj_bad_id);
    group_entry& g = objects.groups[size_t(id - first_group_id)];
    if (!g.used) raise_error(err_obj_freed);
    return g;
}

void group_method(const object_call& c, int32_t id) {
    int32_t m = c.method;
    if (m < 0 || m > 6) raise_error(err_obj_group_method);
    group_entry& g = group_checked(id);
    if (m == 1) return;
    if (m == 6) {
        g.used = false;
        g.members.clear();
        return;
    }
    object_not_built("group", m, id, err_obj_group_method);
}
