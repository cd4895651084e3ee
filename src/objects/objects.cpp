// The Object interface's tables, ids, dispatch, and CREATE, COPY, FREE,
// SET and GET of graphic objects and controls (their core attributes).
#include "objects/objects.h"

#include <algorithm>
#include <cstdlib>

#include "base/process.h"
#include "objects/attrs.h"
#include "objects/controls.h"
#include "vm/errors.h"
#include "vm/values/number.h"
#include "window/window.h"

// Carries out Object interface calls: object_interface creates by the kind in the first number
// when the method is 0, and otherwise routes by the magnitude of the id to windows, to objects and
// menus, or to groups. Objects, menus and groups each have a table in which the id minus the first
// id of its range is the slot, and hand_out reuses freed slots before extending a table. Attribute
// calls walk the names in order, with object_set consuming values and object_get appending them. A
// reference into a table holds only until the next id is handed out, because growth may move the
// entries.
object_state objects;

namespace {

bool object_free(const object_entry& e) { return e.kind == kind_free; }

int32_t new_object_id() {
    int32_t id = objects_hand_out(objects.objects, first_object_id, last_object_id, objects.highest_object,
                                  objects.free_object_hint, object_free);
    objects.free_object_hint = id - first_object_id + 1;
    return id;
}

// --- graphic objects and controls -----------------------------------------

attr_table table_of(const object_entry& e) { return e.kind == kind_graphic ? attrs_graphic : attrs_control; }
object_kind_ops& ops_of(const object_entry& e) { return e.kind == kind_graphic ? graphic_ops : control_ops; }
const char* kind_name(const object_entry& e) { return e.kind == kind_graphic ? "graphic object" : "control"; }

void object_set(object_entry& e, vmaddr attrs, attr_input& in) {
    int32_t n = attr_count(attrs);
    for (int32_t i = 0; i < n; i++) {
        int32_t a = attr_lookup(table_of(e), attr_name(attrs, i));
        if (auto f = ops_of(e).set_attr; f && f(e, a, in)) continue;
        switch (a) {
        case 1: in.num(); break;   // the kind is fixed at CREATE
        case 2:
            e.name = in.str();
            e.has_name = true;
            break;
        case 3:
            if (in.num()) e.flags |= oflag_sensitive;
            else e.flags &= ~oflag_sensitive;
            break;
        case 4: raise_error(err_obj_attr_not_used);
        case 5: {
            in.need(4, 0);
            int32_t l, r, b, t;
            if (e.flags & oflag_user_units) {
                // User units convert through the window's user rectangle.
                const window_record* w = window_at(e.window);
                double v[4];
                for (double& x : v) x = in.real();
                double ux0 = w ? w->user_window[0] : 0, ux1 = w ? w->user_window[1] : 1;
                double uy0 = w ? w->user_window[2] : 0, uy1 = w ? w->user_window[3] : 1;
                int cw = w ? w->client_width : 0, ch = w ? w->client_height : 0;
                auto px = [&](double x) { return ux1 != ux0 ? int32_t((x - ux0) * cw / (ux1 - ux0)) : 0; };
                auto py = [&](double y) { return uy1 != uy0 ? int32_t((uy1 - y) * ch / (uy1 - uy0)) : 0; };
                l = px(v[0]); r = px(v[1]); b = py(v[2]); t = py(v[3]);
            } else {
                l = in.num(); r = in.num(); b = in.num(); t = in.num();
            }
            bool line = e.kind == kind_graphic && e.data && (e.data->sub_type == 1 || e.data->sub_type == 5);
            if (!line) {
                if (l == r || t == b) raise_error(err_obj_rect_empty);
                if (l > r) std::swap(l, r);
                if (t > b) std::swap(t, b);
            }
            e.left = l; e.right = r; e.bottom = b; e.top = t;
            break;
        }
        case 6:
            if (in.num()) e.flags |= oflag_user_units;
            else e.flags &= ~oflag_user_units;
            break;
        case 7: e.relative = in.num() ? 0xF : 0; break;
        case 8: case 9: case 10: case 11: {
            uint16_t bit = uint16_t(1u << (a - 8));
            if (in.num()) e.relative |= bit;
            else e.relative &= uint16_t(~bit);
            break;
        }
        default:
            debug_log("object interface: attribute %d of %s %d is not built yet", a, kind_name(e), e.id);
            raise_error(err_obj_attr_not_used);
        }
    }
}

// A whole SET call: the kind's native part follows afterwards.
void object_set_all(object_entry& e, vmaddr attrs, attr_input& in) {
    object_set(e, attrs, in);
    if (auto f = ops_of(e).after_set) f(e);
}

void object_get(const object_entry& e, vmaddr attrs, attr_output& out) {
    int32_t n = attr_count(attrs);
    out.keep_inputs();
    for (int32_t i = 0; i < n; i++) {
        int32_t a = attr_lookup(table_of(e), attr_name(attrs, i));
        if (auto f = ops_of(e).get_attr; f && f(e, a, out)) continue;
        switch (a) {
        case 1: out.num(e.kind); break;
        case 2: out.str(e.has_name ? e.name : std::string()); break;
        case 3: out.num(e.flags & oflag_sensitive ? 1 : 0); break;
        case 4: out.num(e.flags & oflag_shown ? 1 : 0); break;
        case 5: out.num(e.left); out.num(e.right); out.num(e.bottom); out.num(e.top); break;
        case 6: out.num(e.flags & oflag_user_units ? 1 : 0); break;
        case 7: out.num(e.relative ? 1 : 0); break;
        case 8: case 9: case 10: case 11: out.num(e.relative >> (a - 8) & 1); break;
        default:
            debug_log("object interface: attribute %d of %s %d is not built yet", a, kind_name(e), e.id);
            raise_error(err_obj_attr_not_used);
        }
    }
}

// Empties the redraw-list entries of an object in its window, so replay
// skips them (the entry keeps its size; its kind becomes 0).
void redraw_forget(int32_t window, int32_t id) {
    window_record* w = window_in_use(window);
    if (!w || w->redraw_list == 0) return;
    // Each entry starts with its size, then its kind at 4 and, for objects, the id as a number at
    // 8. A size below 16 ends the walk, since an entry of size 0 would hold it in place forever.
    for (uint32_t off = 0; off + 16 <= w->redraw_length;) {
        vmaddr e = w->redraw_list + off;
        uint32_t size = vm_rd32(e);
        if (size < 16) break;
        int32_t kind = vm_rds32(e + 4);
        if ((kind == redraw_graphic || kind == redraw_control) && num_to_int(e + 8) == id) vm_wr32(e + 4, 0);
        off += size;
    }
}

void object_free_entry(object_entry& e) {
    if (auto f = ops_of(e).freeing) f(e);
    group_forget_member(e);
    redraw_forget(e.window, e.id);
    e.data.reset();
    e.name.clear();
    e.has_name = false;
    e.kind = kind_free;
    e.flags = 0;
    e.window = -1;
    int32_t slot = e.id - first_object_id;
    if (slot < objects.free_object_hint) objects.free_object_hint = slot;
}

void object_create(const object_call& c, int32_t kind) {
    int32_t id = new_object_id();
    object_entry& e = objects.objects[size_t(id - first_object_id)];
    e = object_entry{};
    e.id = id;
    e.kind = kind;
    e.data = ops_of(e).make ? ops_of(e).make() : std::make_unique<object_record>();
    e.window = windows.current;
    e.flags = oflag_sensitive;
    set_integer(c.id_cell, id);
    if (attr_count(c.attrs) > 0) {
        attr_input in{c.strs, c.nums, 0, 1};
        object_set_all(e, c.attrs, in);
    }
}

void object_copy(const object_call& c, int32_t id) {
    object_entry& from = object_checked(id);
    int32_t copy = new_object_id();
    object_entry& src = objects.objects[size_t(id - first_object_id)];  // the table may have moved
    object_entry& e = objects.objects[size_t(copy - first_object_id)];
    e = object_entry{};
    e.id = copy;
    e.kind = src.kind;
    e.data = src.data ? src.data->clone() : std::make_unique<object_record>();
    e.window = windows.current;
    e.group = src.group;
    e.flags = src.flags & ~(oflag_shown | oflag_realised);
    e.left = src.left; e.top = src.top; e.right = src.right; e.bottom = src.bottom;
    e.relative = src.relative;
    (void)from;
    if (auto f = ops_of(e).copied) f(src, e);
    attr_output out{c.strs, c.nums};
    out.num(copy);
}

void object_method(const object_call& c, int32_t id) {
    int32_t m = c.method;
    if (m >= 1 && m <= 5) {
        if (id >= first_object_id && id <= last_object_id) {
            object_entry& e = object_checked(id);
            switch (m) {
            case 1: object_copy(c, id); return;
            case 2: { attr_input in{c.strs, c.nums}; object_set_all(e, c.attrs, in); return; }
            case 3: { attr_output out{c.strs, c.nums}; object_get(e, c.attrs, out); return; }
            default:
                if (auto f = ops_of(e).method) return f(c, e);
                object_not_built(kind_name(e), m, id, err_obj_object_method);
            }
        }
        menu_method(c, id);
        return;
    }
    if (m == 6) {
        int32_t a = std::abs(id);
        if (a <= last_object_id) {
            object_entry& e = object_checked(id);
            object_free_entry(e);
            return;
        }
        menu_method(c, id);
        return;
    }
    if (m == 7 || (m >= 20 && m <= 26)) {
        if (id >= first_object_id && id <= last_object_id) {
            object_entry& e = object_checked(id);
            if (auto f = ops_of(e).method) return f(c, e);
            if (m >= 20) raise_error(err_obj_not_textedit);  // no text-edit control exists yet
            object_not_built(kind_name(e), m, id, err_obj_object_method);
        }
        raise_error(err_obj_bad_id);
    }
    raise_error(err_obj_object_method);
}

}  // namespace

object_kind_ops graphic_ops, control_ops;

void objects_range_used_up() { raise_error(err_obj_bad_id); }

void object_not_built(const char* what, int32_t method, int32_t id, int32_t code) {
    debug_log("object interface: %s method %d (id %d) is not built yet; raising %d", what, method, id, code);
    raise_error(code);
}

void object_show_erase(object_entry& e, int32_t method) {
    if (auto f = ops_of(e).method) {
        object_call c;
        c.method = method;
        return f(c, e);
    }
    object_not_built(kind_name(e), method, e.id, err_obj_object_method);
}

object_entry* object_at(int32_t id) {
    if (id < first_object_id || id > objects.highest_object) return nullptr;
    object_entry& e = objects.objects[size_t(id - first_object_id)];
    return e.kind == kind_free ? nullptr : &e;
}

// The reference points into the table, so it must be fetched again after new_object_id, as
// object_copy does.
object_entry& object_checked(int32_t id) {
    if (id < first_object_id || id > objects.highest_object) raise_error(err_obj_bad_id);
    object_entry& e = objects.objects[size_t(id - first_object_id)];
    if (e.kind == kind_free) raise_error(err_obj_freed);
    return e;
}

// Objects are not listed by window, so the whole table is searched. Menus and groups are not
// touched.
void objects_free_window_objects(int32_t window) {
    for (int32_t id = first_object_id; id <= objects.highest_object; id++) {
        object_entry& e = objects.objects[size_t(id - first_object_id)];
        if (e.kind != kind_free && e.window == window) object_free_entry(e);
    }
}

void object_interface(const object_call& c) {
    if (c.method == 0) {
        attr_input in{c.strs, c.nums};
        int32_t kind = in.num_or(-1);
        switch (kind) {
        case kind_graphic:
        case kind_control: object_create(c, kind); return;
        case kind_window: set_integer(c.id_cell, window_create(c)); return;
        case kind_menu: menu_create(c); return;
        case kind_group: group_create(c); return;
        case kind_printer: printer_window_create(c); return;
        default: raise_error(err_obj_create_kind);
        }
    }
    int32_t id = num_to_int(c.id_cell);
    int64_t a = id < 0 ? -int64_t(id) : id;
    if (a < 100) window_method(c, id);
    else if (a <= last_menu_id) object_method(c, id);
    else if (a <= last_group_id) group_method(c, id);
    else raise_error(err_obj_id_range);
}

void objects_reset() {
    objects = object_state{};
    window_objects_reset();
    controls_reset();
}

namespace {
void hook_free_window(int32_t n) { window_object_free(n); }
void hook_window_destroyed(int32_t n) { menus_window_destroyed(n); }
// A redraw-list entry: the object's kind draws it, when the entry still
// names an object of that kind in that window.
void hook_redraw_object(int32_t window, int32_t kind, int32_t id) {
    object_entry* e = object_at(id);
    if (!e || e->window != window) return;
    if (kind == redraw_graphic && e->kind == kind_graphic && graphic_ops.redraw) graphic_ops.redraw(*e);
    if (kind == redraw_control && e->kind == kind_control && control_ops.redraw) control_ops.redraw(*e);
}
}  // namespace

void objects_install() {
    window_hook.free_window = hook_free_window;
    window_hook.window_destroyed = hook_window_destroyed;
    window_hook.redraw_object = hook_redraw_object;
    graphics_install();
    controls_install();
}
