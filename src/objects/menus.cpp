// Menus: the menu table (bar titles and items, ids 10001..14999), their
// CREATE, SET, GET, SHOW and FREE, and the menu bar a window's toolkit
// window carries.
//
// A title's parent is a window id (0..99), an item's parent a menu id; an
// entry keeps its children in order, and a window keeps its titles in
// order (its menu record, beside the window record). The toolkit gets the
// whole tree of a window at once (xp_menus.h); while it carries the bar,
// SET changes the native item at once.
#include <algorithm>

#include "base/process.h"
#include "objects/attrs.h"
#include "objects/objects.h"
#include "vm/errors.h"
#include "vm/interp.h"
#include "vm/values/number.h"
#include "window/toolkit/xp_menus.h"
#include "window/window.h"

namespace {

enum : int32_t {
    err_menu_type = -11254,
    err_menu_check_separator = -11255,
    err_menu_separator_checkable = -11256,
    err_menu_check_title = -11261,
    err_menu_title_separator = -11262,
    err_menu_parent = -11263,
};

menu_entry& entry(int32_t id) { return objects.menus[size_t(id - first_menu_id)]; }

window_extra& menu_record(int32_t window) { return window_objects.win[window]; }

// The toolkit window carrying the window's bar, or none.
xp_id bar_window(int32_t window) {
    const window_record* w = window_in_use(window);
    if (!w || w->tk_window <= 0 || !menu_record(window).menu_installed) return xp_no_id;
    return w->tk_window;
}

// The toolkit's picture of an entry and everything below it. The tree is
// walked with a stack of its own: a chain may be as deep as the table is
// long.
xp_menu_item native_item(int32_t id) {
    xp_menu_item root;
    struct job { int32_t id; xp_menu_item* into; };
    std::vector<job> todo{{id, &root}};
    while (!todo.empty()) {
        job j = todo.back();
        todo.pop_back();
        const menu_entry& m = entry(j.id);
        xp_menu_item& it = *j.into;
        it.tag = m.id;
        it.text = m.text;
        it.mkey = m.mkey;
        it.enabled = m.flags & mflag_enabled;
        it.checked = m.flags & mflag_checked;
        it.separator = m.flags & mflag_separator;
        it.children.resize(m.children.size());
        for (size_t i = 0; i < m.children.size(); i++) todo.push_back({m.children[i], &it.children[i]});
    }
    return root;
}

// Gives the window's whole tree to its toolkit window.
void install(int32_t window) {
    const window_record* w = window_in_use(window);
    if (!w || w->tk_window <= 0) return;
    window_extra& r = menu_record(window);
    std::vector<xp_menu_item> titles;
    titles.reserve(r.menu_titles.size());
    for (int32_t t : r.menu_titles) titles.push_back(native_item(t));
    r.menu_installed = xp_menu_bar_set(w->tk_window, titles);
}

// The native item follows the entry (text, enabled, check mark).
void update_native(const menu_entry& m) {
    xp_id tk = bar_window(m.window);
    if (tk == xp_no_id) return;
    xp_menu_item it;
    it.tag = m.id;
    it.text = m.text;
    it.enabled = m.flags & mflag_enabled;
    it.checked = m.flags & mflag_checked;
    xp_menu_item_update(tk, it);
}

// Marks an entry and every entry below it free.
void free_subtree(int32_t id) {
    std::vector<int32_t> todo{id};
    while (!todo.empty()) {
        int32_t k = todo.back();
        todo.pop_back();
        menu_entry& m = entry(k);
        todo.insert(todo.end(), m.children.begin(), m.children.end());
        m = menu_entry{};
        m.id = k;
    }
}

// Frees a window's whole menu tree and its menu record.
void free_window_menus(int32_t window) {
    window_extra& r = menu_record(window);
    for (int32_t t : r.menu_titles) free_subtree(t);
    r.menu_titles.clear();
    r.has_menu = false;
    r.first_menu = 0;
    r.menu_installed = false;
}

void set_bit(menu_entry& m, int32_t bit, bool on) {
    if (on) m.flags |= bit;
    else m.flags &= ~bit;
}

void menu_set(menu_entry& m, vmaddr attrs, attr_input& in) {
    bool rebuild = false;
    int32_t n = attr_count(attrs);
    for (int32_t i = 0; i < n; i++) {
        int32_t a = attr_lookup(attrs_menu, attr_name(attrs, i));
        bool title = m.type == 0;
        switch (a) {
        case 1:
            m.text = in.str();
            update_native(m);
            break;
        case 2:
            m.mkey = in.num();
            rebuild = true;
            break;
        case 3:
            set_bit(m, mflag_enabled, in.num() & 1);
            update_native(m);
            break;
        case 4:
            set_bit(m, mflag_checked, in.num() & 1);
            if ((m.flags & mflag_checked) && (m.flags & mflag_separator)) {
                m.flags &= ~mflag_checked;
                raise_error(err_menu_check_separator);
            }
            if ((m.flags & mflag_checked) && title) {
                m.flags &= ~mflag_checked;
                raise_error(err_menu_check_title);
            }
            update_native(m);
            break;
        case 5:
            set_bit(m, mflag_checkable, in.num() & 1);
            if ((m.flags & mflag_checkable) && (m.flags & mflag_separator)) {
                m.flags &= ~mflag_checkable;
                raise_error(err_menu_separator_checkable);
            }
            break;
        case 6:
            set_bit(m, mflag_separator, in.num() & 1);
            if ((m.flags & mflag_separator) && title) {
                m.flags &= ~mflag_separator;
                raise_error(err_menu_title_separator);
            }
            if (m.flags & mflag_separator) m.flags &= ~(mflag_checkable | mflag_checked);
            rebuild = true;
            break;
        default: raise_error(err_obj_attr_not_used);
        }
    }
    // A shortcut or a separator changes the item's kind: the bar is built again.
    if (rebuild && bar_window(m.window) != xp_no_id) install(m.window);
}

// SET as a whole, so an error part-way still leaves the native bar in step.
void menu_set_all(menu_entry& m, vmaddr attrs, attr_input& in) {
    try {
        menu_set(m, attrs, in);
    } catch (...) {
        if (bar_window(m.window) != xp_no_id) install(m.window);
        throw;
    }
}

void menu_get(const menu_entry& m, vmaddr attrs, attr_output& out) {
    int32_t n = attr_count(attrs);
    for (int32_t i = 0; i < n; i++) {
        switch (attr_lookup(attrs_menu, attr_name(attrs, i))) {
        case 1: out.str(m.text); break;
        case 2: out.num(m.mkey); break;
        case 3: out.num(m.flags & mflag_enabled ? 1 : 0); break;
        case 4: out.num(m.flags & mflag_checked ? 1 : 0); break;
        case 5: out.num(m.flags & mflag_checkable ? 1 : 0); break;
        case 6: out.num(m.flags & mflag_separator ? 1 : 0); break;
        default: raise_error(err_obj_attr_not_used);
        }
    }
}

// FREE of a positive id: the entry and everything below it; it leaves its
// parent's list (or its window's titles).
void menu_free(int32_t id) {
    menu_entry& m = entry(id);
    int32_t window = m.window, parent = m.parent;
    bool title = m.type == 0;
    std::vector<int32_t>& siblings = title ? menu_record(window).menu_titles : entry(parent).children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    free_subtree(id);
    // The bar no longer offers what is gone (its id may be handed out again).
    if (bar_window(window) != xp_no_id) install(window);
}

}  // namespace

void menu_create(const object_call& c) {
    attr_input in{c.strs, c.nums, 0, 1};
    in.need(2, 0);
    int32_t type = in.num(), parent = in.num();
    int32_t window;
    if (type == 1) {
        if (parent < first_menu_id) raise_error(err_menu_parent);
        window = menu_checked(parent).window;
    } else if (type == 0) {
        if (parent < 0 || parent >= window_table_size) raise_error(err_menu_parent);
        if (!window_in_use(parent)) raise_error(err_obj_freed);
        window = parent;
    } else {
        raise_error(err_menu_type);
    }
    int32_t id = objects_hand_out(objects.menus, first_menu_id, last_menu_id, objects.highest_menu, 0,
                                  [](const menu_entry& m) { return !m.used; });
    menu_entry& m = entry(id);
    m = menu_entry{};
    m.id = id;
    m.used = true;
    m.type = type;
    m.parent = parent;
    m.window = window;
    if (type == 1) {
        m.flags = mflag_enabled | mflag_checkable;
        menu_entry& p = entry(parent);
        p.children.push_back(id);
        p.flags &= ~mflag_checkable;
    } else {
        window_extra& r = menu_record(window);
        if (!r.has_menu) {
            r.has_menu = true;
            r.first_menu = id;
        }
        r.menu_titles.push_back(id);
    }
    set_integer(c.id_cell, id);
    if (attr_count(c.attrs) > 0) menu_set_all(m, c.attrs, in);
}

menu_entry& menu_checked(int32_t id) {
    if (id < first_menu_id || id > objects.highest_menu) raise_error(err_obj_bad_id);
    menu_entry& m = entry(id);
    if (!m.used) raise_error(err_obj_freed);
    return m;
}

// Methods 1..6 of an id in the menu range (the dispatcher sends nothing else).
void menu_method(const object_call& c, int32_t id) {
    int32_t method = c.method;
    if (method == 6 && id < 0) {
        // -m: the whole tree of m's window.
        int32_t window = menu_checked(-id).window;
        xp_id tk = bar_window(window);
        free_window_menus(window);
        if (tk != xp_no_id) xp_menu_bar_set(tk, {});
        return;
    }
    menu_entry& m = menu_checked(id);
    switch (method) {
    case 1: case 5: return;
    case 2: { attr_input in{c.strs, c.nums}; menu_set_all(m, c.attrs, in); return; }
    case 3: { attr_output out{c.strs, c.nums}; menu_get(m, c.attrs, out); return; }
    case 4: {
        // A window never shown gets its bar with its first SHOW.
        const window_record* w = window_in_use(m.window);
        if (!w || w->tk_window <= 0) return;
        install(m.window);
        pump_messages();
        return;
    }
    case 6: menu_free(id); return;
    default: raise_error(err_obj_object_method);
    }
}

void menus_window_shown(int32_t window) {
    if (window >= 0 && window < window_table_size && menu_record(window).has_menu) install(window);
}

void menus_window_destroyed(int32_t window) {
    if (window >= 0 && window < window_table_size) free_window_menus(window);
}
