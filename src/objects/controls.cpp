// Controls: the control record, every control attribute, SHOW (the native
// control made at the first SHOW), ERASE, SELECT, FREE, relative
// placement and the control events.
#include "objects/controls.h"

#include <algorithm>

#include "base/process.h"
#include "objects/attrs.h"
#include "objects/events.h"
#include "vm/errors.h"
#include "vm/interp.h"
#include "vm/state.h"
#include "window/toolkit/xp_controls.h"

control_state controls;
control_type_ops textedit_ops;

control_record::control_record(const control_record& o)
    : object_record(o), control_id(o.control_id), text(o.text), justify(o.justify), state(o.state),
      is_default(o.is_default), scroll(o.scroll), format(o.format), exit_count(o.exit_count),
      select_mode(o.select_mode), items(o.items), selected(o.selected), title(o.title),
      extra(o.extra ? o.extra->clone() : nullptr) {
    // A copy is not realised and belongs to no button group.
    std::copy(std::begin(o.exit_chars), std::end(o.exit_chars), exit_chars);
}

control_record* control_of(object_entry& e) {
    return e.kind == kind_control ? static_cast<control_record*>(e.data.get()) : nullptr;
}
const control_record* control_of(const object_entry& e) {
    return e.kind == kind_control ? static_cast<const control_record*>(e.data.get()) : nullptr;
}

namespace {

bool is_button(int32_t t) { return t == ctl_push_button || t == ctl_radio || t == ctl_check; }
bool is_box(int32_t t) { return t == ctl_radio || t == ctl_check; }
bool is_bar(int32_t t) { return t == ctl_hscroll || t == ctl_vscroll; }
bool is_list(int32_t t) { return t == ctl_list_box || t == ctl_list_button || t == ctl_list_edit; }
// Static text and group boxes take no input: their look does not follow
// "sensitive" (a greyed label would only be harder to read).
bool inert(int32_t t) { return t == ctl_static || t == ctl_group_box; }

control_record& rec(const object_entry& e) {
    auto& c = *static_cast<control_record*>(e.data.get());
    c.control_id = e.id;
    return c;
}

bool realised_native(const control_record& c) { return c.tk_control >= 0 && xp_ctl_valid(c.tk_control); }

int32_t sign_of(int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

[[noreturn]] void not_used(const object_entry& e, int32_t a) {
    debug_log("object interface: attribute %d not taken by control %d of type %d", a, e.id,
              e.data ? e.data->sub_type : -1);
    raise_error(err_obj_attr_not_used);
}

// The rectangle the native control gets: right and bottom relative to the
// client area when those bits are set.
xp_rect placement(const object_entry& e) {
    const window_record* w = window_at(e.window);
    int cw = w ? w->client_width : 0, ch = w ? w->client_height : 0;
    xp_rect r{e.left, e.top, e.right, e.bottom};
    if (e.relative & 2) r.right = cw - e.right;
    if (e.relative & 4) r.bottom = ch - e.bottom;
    return r;
}

// --- scroll bars -----------------------------------------------------------

void scroll_apply(control_record& c) {
    if (!realised_native(c)) return;
    scroll_record& s = c.scroll;
    if (s.end > s.start && s.end - s.start >= s.proportion) {
        s.position = std::clamp(s.position, s.start, s.end - s.proportion);
        xp_ctl_set_scroll(c.tk_control, s.start, s.end, s.proportion, s.single, s.page);
        xp_ctl_set_scroll_pos(c.tk_control, s.position);
    } else {
        xp_ctl_set_scroll(c.tk_control, s.start, s.end, 0, s.single, s.page);
        xp_ctl_set_scroll_pos(c.tk_control, s.start);
    }
}

void scroll_set(control_record& c, int32_t f, int32_t v) {
    scroll_record_set(c.scroll, f, v);
    scroll_apply(c);
}

}  // namespace

void control_scroll_follow(control_record& c, int32_t end, int32_t proportion, int32_t position) {
    scroll_record& s = c.scroll;
    s.start = 0;
    s.end = std::max(end, 0);
    s.proportion = std::max(proportion, 1);
    s.position = std::max(position, 0);
    scroll_apply(c);
}

namespace {

int32_t scroll_get(const control_record& c, int32_t f) {
    const scroll_record& s = c.scroll;
    switch (f) {
    case 21: return s.single;
    case 22: return s.page;
    case 23: return realised_native(c) ? xp_ctl_get_scroll_pos(c.tk_control) : s.position;
    case 24: return s.start;
    case 25: return s.end;
    case 56: return s.proportion;
    default: return s.text_edit;
    }
}

// --- defaults when the type is set -----------------------------------------

void set_type(object_entry& e, control_record& c, int32_t t) {
    if (t < ctl_push_button || t > ctl_text_edit) raise_error(err_obj_control_type);
    c.sub_type = t;
    switch (t) {
    case ctl_push_button: c.justify = 1; break;
    case ctl_hscroll:
    case ctl_vscroll: {
        c.scroll = scroll_record{1, 10, 1, 0, 100, 1, -1, t};
        if (t == ctl_vscroll) {
            window_record* w = window_at(e.window);
            int32_t line = w ? window_font(*w).line_height : 0;
            int32_t h = e.bottom - e.top;
            c.scroll.page = h != 0 && line > 0 ? h / line : 10;
        }
        break;
    }
    case ctl_static:
        // Not sensitive; whether it is shown stays as it is.
        e.flags &= oflag_shown | oflag_realised;
        break;
    case ctl_text_edit:
        if (textedit_ops.typed) textedit_ops.typed(e, c);
        break;
    default: break;
    }
}

// --- exit characters -------------------------------------------------------

int32_t exit_chars_held(const control_record& c) {
    int32_t n = 0;
    for (int32_t k : c.exit_chars)
        if (k >= 0) n++;
    return n;
}

std::vector<int32_t> exit_keys(const control_record& c) {
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < c.exit_count; i++)
        if (c.exit_chars[i] >= 0) keys.push_back(c.exit_chars[i]);
    return keys;
}

// A value >= 0 is added unless held (the first free slot, else appended);
// -c frees every slot holding c. A field holding ten refuses both.
void exit_char_set(control_record& c, int32_t v) {
    if (exit_chars_held(c) >= exit_char_slots) raise_error(err_ctl_exit_chars);
    int32_t* const first = c.exit_chars;
    int32_t* const last = c.exit_chars + c.exit_count;
    if (v >= 0) {
        if (std::find(first, last, v) != last) return;
        if (int32_t* slot = std::find(first, last, -1); slot != last) *slot = v;
        else c.exit_chars[c.exit_count++] = v;
    } else {
        std::replace(first, last, -v, -1);
    }
    if (realised_native(c)) xp_ctl_set_exit_keys(c.tk_control, exit_keys(c));
}

// --- SET and GET -------------------------------------------------------------

void set_sensitive(object_entry& e, control_record& c, attr_input& in) {
    bool on = in.num() != 0;
    if (on) e.flags |= oflag_sensitive;
    else e.flags &= ~oflag_sensitive;
    if (!(e.flags & oflag_realised)) return;
    if (c.sub_type < 0) raise_error(err_obj_control_type);
    if (c.sub_type == ctl_text_edit) {
        if (textedit_ops.sensitive) textedit_ops.sensitive(e, c, on);
        return;
    }
    if (realised_native(c) && !inert(c.sub_type)) xp_ctl_set_enabled(c.tk_control, on);
}

void set_state(control_record& c, int32_t v) {
    c.state = sign_of(v);
    if (!realised_native(c)) return;
    if (c.sub_type == ctl_radio && c.state == 1 && c.button_group) {
        if (object_entry* e = object_at(c.control_id)) control_check_in_group(*e);
        return;
    }
    xp_ctl_set_checked(c.tk_control, c.state == 1);
}

void set_list(control_record& c, attr_input& in) {
    int32_t k = std::max(in.num(), 0);
    in.need(0, k);
    std::vector<std::string> items;
    items.reserve(size_t(k));
    for (int32_t i = 0; i < k; i++) items.push_back(in.str());
    c.items = std::move(items);
    if (!realised_native(c)) return;
    xp_ctl_list_set(c.tk_control, c.items);
    if (c.sub_type != ctl_list_edit && c.selected >= 0) xp_ctl_list_select(c.tk_control, c.selected);
}

void native_gone(object_entry& e, control_record& c);
void realise(object_entry& e, control_record& c);

bool control_set_attr(object_entry& e, int32_t a, attr_input& in) {
    control_record& c = rec(e);
    const int32_t t = c.sub_type;
    if (a == 3) {
        set_sensitive(e, c, in);
        return true;
    }
    if (a <= 11) return false;  // the core attributes
    if (a == 12) {
        const int32_t to = in.num();
        if (to < ctl_push_button || to > ctl_text_edit) raise_error(err_obj_control_type);
        // A native control of another type cannot become this one: it
        // goes (while the record still says what it was), and the new
        // type's is made in its place, shown or hidden as it was.
        const bool remake = to != t && c.tk_control >= 0;
        if (remake) native_gone(e, c);
        set_type(e, c, to);
        if (remake) realise(e, c);
        return true;
    }
    if (a == 13) return true;  // cid: takes nothing
    if (t < 0) not_used(e, a);
    if (t == ctl_text_edit) {
        if (textedit_ops.set_attr && textedit_ops.set_attr(e, c, a, in)) return true;
        not_used(e, a);
    }
    const bool live = realised_native(c);
    switch (a) {
    case 14:
        if (!is_box(t)) not_used(e, a);
        set_state(c, in.num());
        return true;
    case 15:
        if (!is_button(t)) not_used(e, a);
        c.is_default = sign_of(in.num());
        return true;
    case 16:
        if (!is_button(t) && t != ctl_edit && t != ctl_static && t != ctl_list_edit) not_used(e, a);
        c.text = in.str();
        if (live) xp_ctl_set_title(c.tk_control, c.text);
        return true;
    case 17: case 18:
        if (!is_button(t)) not_used(e, a);
        return true;
    case 19:
        if (!is_button(t) && t != ctl_static) not_used(e, a);
        c.justify = in.num();
        return true;
    case 20:
        if (t != ctl_edit && t != ctl_list_edit) not_used(e, a);
        c.format = in.str();
        return true;
    case 26:
        if (t != ctl_group_box) not_used(e, a);
        c.title = in.str();
        if (live) xp_ctl_set_title(c.tk_control, c.title);
        return true;
    case 27:
        if (t == ctl_edit) {
            in.need(2, 0);
            int32_t s = in.num(), f = in.num();
            if (live) xp_ctl_set_text_selection(c.tk_control, s, f);
        } else if (t == ctl_list_box) {
            in.need(2, 0);
            int32_t on = in.num(), item = in.num();
            if (on) {
                c.selected = item;
                if (live) xp_ctl_list_select(c.tk_control, item, true);
            } else if (live) {
                xp_ctl_list_select(c.tk_control, item, false);
            }
        } else if (t == ctl_list_button) {
            c.selected = in.num();
            if (live) xp_ctl_list_select(c.tk_control, c.selected, true);
        } else {
            not_used(e, a);
        }
        return true;
    case 36: {
        if (t != ctl_list_box) not_used(e, a);
        int32_t m = in.num();
        if (m >= 0 && m <= 2) c.select_mode = m;
        return true;
    }
    case 37:
        if (!is_list(t)) not_used(e, a);
        set_list(c, in);
        return true;
    case 55:
        if (t != ctl_edit) not_used(e, a);
        exit_char_set(c, in.num());
        return true;
    case 21: case 22: case 23: case 24: case 25: case 56: case 59:
        if (!is_bar(t)) not_used(e, a);
        scroll_set(c, a, in.num());
        if (a == 23 && realised_native(c) && textedit_ops.bar_moved) textedit_ops.bar_moved(e, c);
        return true;
    default: not_used(e, a);
    }
}

bool control_get_attr(const object_entry& e, int32_t a, attr_output& out) {
    control_record& c = rec(e);
    const int32_t t = c.sub_type;
    if (a <= 11) return false;
    if (a == 12 || a == 13) {
        out.num(a == 12 ? t : c.control_id);
        out.no++;  // the next number goes one element further on
        return true;
    }
    if (t < 0) not_used(e, a);
    if (t == ctl_text_edit) {
        if (textedit_ops.get_attr && textedit_ops.get_attr(e, c, a, out)) return true;
        not_used(e, a);
    }
    const bool live = realised_native(c);
    switch (a) {
    case 14: case 15:
        if (!is_button(t)) not_used(e, a);
        out.num(a == 14 ? c.state : c.is_default);
        return true;
    case 16:
        if (t == ctl_edit || t == ctl_list_edit) {
            if (live) {
                std::string s = xp_ctl_get_title(c.tk_control);
                if (s.size() > control_text_limit) s.resize(control_text_limit);
                c.text = std::move(s);
            }
        } else if (!is_button(t) && t != ctl_static) {
            not_used(e, a);
        }
        out.str(c.text);
        return true;
    case 17: case 18:
        if (!is_button(t)) not_used(e, a);
        return true;
    case 19:
        if (!is_button(t) && t != ctl_static) not_used(e, a);
        out.num(c.justify);
        return true;
    case 20:
        if (t != ctl_edit && t != ctl_list_edit) not_used(e, a);
        out.str(c.format);
        return true;
    case 26:
        if (t != ctl_group_box) not_used(e, a);
        out.str(c.title);
        return true;
    case 27: {
        if (t != ctl_list_box && t != ctl_list_button) not_used(e, a);
        if (!live) {
            out.num(0);
            return true;
        }
        std::vector<int> sel = xp_ctl_list_selected(c.tk_control);
        out.num(int32_t(sel.size()));
        for (int n : sel) out.num(n);
        return true;
    }
    case 36:
        if (t != ctl_list_box) not_used(e, a);
        out.num(c.select_mode);
        return true;
    case 37:
        if (!is_list(t)) not_used(e, a);
        for (const std::string& s : c.items) out.str(s);
        return true;
    case 55:
        if (t != ctl_edit) not_used(e, a);
        for (int32_t k : exit_keys(c)) out.num(k);
        return true;
    case 66:
        if (!is_button(t)) not_used(e, a);
        out.num(c.button_group);
        return true;
    case 21: case 22: case 23: case 24: case 25: case 56: case 59:
        if (!is_bar(t)) not_used(e, a);
        out.num(scroll_get(c, a));
        return true;
    default: not_used(e, a);
    }
}

// --- the native control ------------------------------------------------------

// The window's list of controls (its focus order): realised controls in
// the order they were made, until the program reorders them.
void forget_in_window(int32_t window, int32_t id) {
    window_record* w = window_at(window);
    if (!w) return;
    auto& v = w->focus_order;
    v.erase(std::remove(v.begin(), v.end(), id), v.end());
}

// Makes the native control when the window has its toolkit window (else
// the window's first replay does, once it is shown).
void realise(object_entry& e, control_record& c) {
    window_record* w = window_in_use(e.window);
    if (!w || w->tk_window <= 0 || c.tk_control >= 0) return;
    const int32_t t = c.sub_type;
    if (t < 0) return;
    c.tk_window = w->tk_window;
    const xp_rect r = placement(e);
    c.placed[0] = r.left; c.placed[1] = r.top; c.placed[2] = r.right; c.placed[3] = r.bottom;
    if (t == ctl_text_edit) {
        if (textedit_ops.realise) textedit_ops.realise(e, c, *w);
    } else {
        xp_ctl_desc d;
        d.type = t;
        d.rect = r;
        d.cid = e.id;
        d.title = t == ctl_group_box ? c.title : c.text;
        d.disabled = !(e.flags & oflag_sensitive) && !inert(t);
        d.justify = c.justify >= 0 && c.justify <= 2 ? c.justify : 0;
        if (t == ctl_push_button && (c.justify < 0 || c.justify > 2)) d.justify = 1;
        d.default_button = t == ctl_push_button && c.is_default == 1;
        d.select_mode = t == ctl_list_box ? c.select_mode : 0;
        d.hidden = !(e.flags & oflag_shown);
        c.tk_control = xp_ctl_create(w->tk_window, d);
        if (c.tk_control < 0) return;
        if (is_bar(t)) scroll_apply(c);
        if (is_box(t)) xp_ctl_set_checked(c.tk_control, c.state == 1);
        if (t == ctl_edit) xp_ctl_set_exit_keys(c.tk_control, exit_keys(c));
        if (is_list(t) && !c.items.empty()) {
            xp_ctl_list_set(c.tk_control, c.items);
            if (t != ctl_list_edit && c.selected >= 0) xp_ctl_list_select(c.tk_control, c.selected);
        }
        if (t == ctl_list_edit) xp_ctl_set_title(c.tk_control, c.text);
    }
    // A control made again for a new type keeps its place in the order.
    auto& order = w->focus_order;
    if (c.tk_control >= 0 && std::find(order.begin(), order.end(), e.id) == order.end()) order.push_back(e.id);
    if (c.button_group) group_native_shown(c.button_group, e.id, c.tk_control);
}

void take_text(control_record& c);

// The native control goes before its type changes: what the user left in
// it (a field's text, a list's choice) is kept in the record first; the
// focus, if it had it, goes back to the window without an event.
void native_gone(object_entry& e, control_record& c) {
    const int32_t t = c.sub_type;
    if (t == ctl_edit || t == ctl_list_edit) take_text(c);
    if ((t == ctl_list_box || t == ctl_list_button) && realised_native(c)) {
        std::vector<int> sel = xp_ctl_list_selected(c.tk_control);
        if (!sel.empty()) c.selected = sel.front();
    }
    if (t == ctl_text_edit) {
        if (textedit_ops.freeing) textedit_ops.freeing(e, c);
    } else {
        xp_ctl_destroy(c.tk_control);
    }
    c.tk_control = -1;
    if (c.button_group) group_native_shown(c.button_group, e.id, -1);
    if (controls.current_edit == e.id) controls.current_edit = 0;
}

void control_show(object_entry& e, control_record& c) {
    // A control shown in the default window is output there: the window
    // appears as it does for the first text or drawing.
    if (e.window == 0) window_first_use();
    e.flags |= oflag_shown;
    if (!(e.flags & oflag_realised)) {
        e.flags |= oflag_realised;
        window_redraw_append(e.window, redraw_control, e.id);
        realise(e, c);
        return;
    }
    if (c.tk_control < 0) realise(e, c);
    else if (c.sub_type == ctl_text_edit && textedit_ops.visible) textedit_ops.visible(e, c, true);
    else if (realised_native(c)) xp_ctl_set_visible(c.tk_control, true);
}

void control_erase(object_entry& e, control_record& c) {
    e.flags &= ~oflag_shown;
    if (c.sub_type == ctl_text_edit && c.tk_control >= 0 && textedit_ops.visible) textedit_ops.visible(e, c, false);
    else if (!realised_native(c)) return;
    else xp_ctl_set_visible(c.tk_control, false);
    if (window_record* w = window_in_use(e.window); w && w->tk_window > 0) {
        xp_rect r = placement(e);
        xp_dwin_invalidate_rect(w->tk_window, &r);
    }
}

void control_select(object_entry& e, control_record& c) {
    if (c.sub_type < 0) raise_error(err_obj_control_type);
    if (!(e.flags & oflag_shown)) return;
    if (c.sub_type == ctl_text_edit) {
        if (textedit_ops.select) textedit_ops.select(e, c);
        return;
    }
    if (!realised_native(c)) return;
    xp_ctl_set_focus(c.tk_control);
    if (c.sub_type == ctl_edit) controls.current_edit = e.id;
}

void control_method(const object_call& call, object_entry& e) {
    control_record& c = rec(e);
    switch (call.method) {
    case 4: control_show(e, c); return;
    case 5: control_erase(e, c); return;
    case 7: control_select(e, c); return;
    default:
        if (call.method >= 20 && call.method <= 26 && c.sub_type == ctl_text_edit && textedit_ops.method)
            return textedit_ops.method(call, e, c);
        raise_error(err_obj_not_textedit);
    }
}

void control_after_set(object_entry& e) {
    if (e.flags & oflag_realised) control_place(e);
}

void control_freeing(object_entry& e) {
    control_record& c = rec(e);
    forget_in_window(e.window, e.id);
    if (c.sub_type == ctl_text_edit) {
        if (textedit_ops.freeing) textedit_ops.freeing(e, c);
    } else if (c.tk_control >= 0) {
        xp_ctl_destroy(c.tk_control);
    }
    c.tk_control = -1;
    c.text.clear();
    c.format.clear();
    c.items.clear();
    c.title.clear();
    if (controls.current_edit == e.id) controls.current_edit = 0;
}

void control_copied(const object_entry&, object_entry& copy) { rec(copy); }

// --- control events ----------------------------------------------------------

void queue(const control_record& c, int32_t window, int32_t code, int16_t key = -1, int32_t source = 0,
           const xp_event* scroll = nullptr) {
    xp_event d;
    d.kind = xp_e_control;
    d.y = c.control_id;
    if (scroll) {
        d.scroll_part = scroll->scroll_part;
        d.thumb = scroll->thumb;
    }
    event_queue_append(c.tk_window, window, code, source, key, d);
}

void take_text(control_record& c) {
    if (!realised_native(c)) return;
    std::string s = xp_ctl_get_title(c.tk_control);
    if (s.size() > control_text_limit) s.resize(control_text_limit);
    c.text = std::move(s);
}

void on_scroll(int32_t window, control_record& c, const xp_event& ev) {
    if (ev.scroll_part < xp_sc_line_up || ev.scroll_part > xp_sc_thumb) return;
    c.scroll.position = ev.thumb;
    // A linked text edit scrolls first, so the program sees it moved.
    if (textedit_ops.bar_moved)
        if (const object_entry* e = object_at(c.control_id)) textedit_ops.bar_moved(*e, c);
    static const int32_t vertical[] = {ev_up, ev_down, ev_pageup, ev_pagedown, ev_vscroll, ev_vscroll};
    static const int32_t horizontal[] = {ev_left, ev_right, ev_pageleft, ev_pageright, ev_hscroll, ev_hscroll};
    int32_t code = (c.sub_type == ctl_vscroll ? vertical : horizontal)[ev.scroll_part - 1];
    queue(c, window, code, -1, c.control_id, &ev);
    // The program follows the bar while the toolkit is still in its
    // scroll handling, as for window bars.
    pump_enabled_push();
    vm.pump_enabled = false;
    if (vm.started) run_burst();
    pump_enabled_pop();
}

void control_event(int32_t window, const xp_event& ev) {
    object_entry* e = object_at(ev.y);
    if (!e || e->kind != kind_control || e->window != window) return;
    control_record& c = rec(*e);
    const int32_t t = c.sub_type;
    if (t != ctl_text_edit && textedit_ops.other_event) textedit_ops.other_event(window, e->id);
    if (t != ctl_edit) controls.current_edit = 0;
    const int a = ev.control_action;
    switch (t) {
    case ctl_push_button:
    case ctl_radio:
    case ctl_check:
        if (a != xp_ca_click) return;
        queue(c, window, ev_control_select);
        queue(c, window, ev_control_deselected, -1);
        return;
    case ctl_hscroll:
    case ctl_vscroll:
        if (a == xp_ca_scroll) on_scroll(window, c, ev);
        return;
    case ctl_edit:
    case ctl_list_edit:
        if (a == xp_ca_focus_in) {
            if (t == ctl_edit) controls.current_edit = e->id;
            queue(c, window, ev_control_select);
        } else if (a == xp_ca_focus_out) {
            take_text(c);
            queue(c, window, ev_control_deselected, int16_t(ev.x));
            if (controls.current_edit == e->id) controls.current_edit = 0;
        }
        return;
    case ctl_list_box:
        if (a == xp_ca_list_single) queue(c, window, ev_control_single);
        else if (a == xp_ca_list_double) queue(c, window, ev_control_double);
        return;
    case ctl_list_button:
        if (a == xp_ca_list_single) queue(c, window, ev_control_single);
        return;
    case ctl_text_edit:
        if (textedit_ops.event) textedit_ops.event(*e, c, ev);
        return;
    default: return;  // static text, group boxes
    }
}

std::unique_ptr<object_record> make_record() { return std::make_unique<control_record>(); }

}  // namespace

void control_place(object_entry& e) {
    control_record* c = control_of(e);
    if (!c) return;
    if ((e.flags & oflag_shown) && c->tk_control < 0) realise(e, *c);
    if (!realised_native(*c) && c->sub_type != ctl_text_edit) return;
    const xp_rect r = placement(e);
    if (r.left == c->placed[0] && r.top == c->placed[1] && r.right == c->placed[2] && r.bottom == c->placed[3])
        return;
    c->placed[0] = r.left; c->placed[1] = r.top; c->placed[2] = r.right; c->placed[3] = r.bottom;
    if (c->sub_type == ctl_text_edit) {
        if (c->tk_control >= 0 && textedit_ops.moved) textedit_ops.moved(e, *c, r);
    } else if (c->tk_control >= 0) {
        xp_ctl_move(c->tk_control, r);
    }
}

void control_check_in_group(object_entry& on) {
    control_record* c = control_of(on);
    if (!c || !c->button_group) return;
    group_entry* g = group_at(c->button_group);
    if (!g) return;
    std::vector<xp_id> natives;
    for (int32_t id : g->members) {
        object_entry* m = object_at(id);
        control_record* mc = m ? control_of(*m) : nullptr;
        if (!mc) continue;
        if (id != on.id) mc->state = 0;
        if (realised_native(*mc)) natives.push_back(mc->tk_control);
    }
    c->state = 1;
    if (realised_native(*c)) xp_ctl_check_radio(natives, c->tk_control);
}

void controls_reset() {
    controls = control_state{};
    textedit_reset();
}

void controls_install() {
    control_ops.make = make_record;
    control_ops.set_attr = control_set_attr;
    control_ops.get_attr = control_get_attr;
    control_ops.after_set = control_after_set;
    control_ops.method = control_method;
    control_ops.freeing = control_freeing;
    control_ops.copied = control_copied;
    control_ops.redraw = control_place;
    window_hook.control_event = control_event;
    textedit_install();
}
