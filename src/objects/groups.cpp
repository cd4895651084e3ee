// Groups: the group table's CREATE and methods (ids 15001..19999). A group
// bundles objects that are shown, erased and freed from it together; a
// group of type 0 is a button group, which makes its radio buttons
// exclusive.
#include "objects/attrs.h"
#include "objects/controls.h"
#include "objects/objects.h"
#include "vm/errors.h"
#include "vm/values/number.h"

namespace {

bool is_button_group(const group_entry& g) { return g.type == 0; }

// The link a member keeps to its group: a button group's in the member's
// control record, a general group's in its object entry.
int32_t& link_of(object_entry& e, const group_entry& g) {
    static int32_t none;
    if (is_button_group(g)) {
        control_record* c = control_of(e);
        if (c) return c->button_group;
        none = 0;
        return none;
    }
    return e.group;
}

// Group SET: add-flag and count, then that many object ids.
void group_set(group_entry& g, attr_input& in) {
    in.need(2, 0);
    int32_t add = in.num(), k = in.num();
    if (!add) return;
    if (k < 0) k = 0;
    in.need(k, 0);
    for (int32_t i = 0; i < k; i++) {
        int32_t id = in.num();
        object_entry& e = object_checked(id);
        control_record* c = control_of(e);
        // Only controls take a button group's link.
        if (is_button_group(g) && !c) raise_error(err_obj_control_type);
        g.members.push_back(id);
        g.natives.push_back(c && c->tk_control >= 0 ? c->tk_control : -1);
        link_of(e, g) = g.id;
    }
}

// The first member whose state is 1, with its position; nullptr when none.
object_entry* member_on(const group_entry& g, int32_t& position) {
    for (size_t i = 0; i < g.members.size(); i++) {
        object_entry* e = object_at(g.members[i]);
        const control_record* c = e ? control_of(*e) : nullptr;
        if (c && c->state == 1) {
            position = int32_t(i);
            return e;
        }
    }
    position = -1;
    return nullptr;
}

void group_get(const group_entry& g, vmaddr attrs, attr_output& out) {
    int32_t n = attr_count(attrs);
    auto members = [&] {
        out.num(g.type);
        for (int32_t id : g.members) out.num(id);
    };
    if (n == 0) return members();
    for (int32_t i = 0; i < n; i++) {
        int32_t a = attr_lookup(attrs_group, attr_name(attrs, i));
        if (a == 1) {
            members();
        } else {
            int32_t position = -1;
            object_entry* on = member_on(g, position);
            out.num(on ? on->id : 0);
            out.num(position);
        }
    }
}

void group_show_erase(group_entry& g, int32_t method) {
    for (size_t i = 0; i < g.members.size(); i++)
        if (object_entry* e = object_at(g.members[i])) object_show_erase(*e, method);
    if (method != 4 || !is_button_group(g)) return;
    int32_t position;
    if (object_entry* on = member_on(g, position)) control_check_in_group(*on);
}

void group_free(group_entry& g) {
    for (int32_t id : g.members)
        if (object_entry* e = object_at(id)) {
            int32_t& link = link_of(*e, g);
            if (link == g.id) link = 0;
        }
    g.members.clear();
    g.natives.clear();
    g.used = false;
}

}  // namespace

void group_create(const object_call& c) {
    attr_input in{c.strs, c.nums, 0, 1};
    int32_t count = value_count(c.nums, -1);
    int32_t type = count > 1 ? in.num() : 0;
    int32_t id = objects_hand_out(objects.groups, first_group_id, last_group_id, objects.highest_group, 0,
                                  [](const group_entry& g) { return !g.used; });
    group_entry& g = objects.groups[size_t(id - first_group_id)];
    g = group_entry{};
    g.id = id;
    g.used = true;
    g.type = type;
    set_integer(c.id_cell, id);
    if (count > 2) group_set(g, in);
}

group_entry& group_checked(int32_t id) {
    if (id < first_group_id || id > objects.highest_group) raise_error(err_obj_bad_id);
    group_entry& g = objects.groups[size_t(id - first_group_id)];
    if (!g.used) raise_error(err_obj_freed);
    return g;
}

group_entry* group_at(int32_t id) {
    if (id < first_group_id || id > objects.highest_group) return nullptr;
    group_entry& g = objects.groups[size_t(id - first_group_id)];
    return g.used ? &g : nullptr;
}

void group_native_shown(int32_t group, int32_t id, int32_t native) {
    group_entry* g = group_at(group);
    if (!g) return;
    for (size_t i = 0; i < g->members.size(); i++)
        if (g->members[i] == id) g->natives[i] = native;
}

void group_forget_member(const object_entry& e) {
    int32_t links[2] = {e.group, 0};
    if (const control_record* c = control_of(e)) links[1] = c->button_group;
    for (int32_t gid : links) {
        group_entry* g = group_at(gid);
        if (!g) continue;
        for (size_t i = g->members.size(); i-- > 0;)
            if (g->members[i] == e.id) {
                g->members.erase(g->members.begin() + std::ptrdiff_t(i));
                g->natives.erase(g->natives.begin() + std::ptrdiff_t(i));
            }
    }
}

void group_method(const object_call& c, int32_t id) {
    int32_t m = c.method;
    if (m < 0 || m > 6) raise_error(err_obj_group_method);
    group_entry& g = group_checked(id);
    switch (m) {
    case 2: {
        attr_input in{c.strs, c.nums};
        group_set(g, in);
        return;
    }
    case 3: {
        attr_output out{c.strs, c.nums};
        group_get(g, c.attrs, out);
        return;
    }
    case 4: case 5: group_show_erase(g, m); return;
    case 6: group_free(g); return;
    default: return;  // 0 (CREATE comes through kind 4) and 1 do nothing
    }
}
