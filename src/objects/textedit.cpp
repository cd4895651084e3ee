// Text-edit controls: the attributes, methods 20..26, realisation, and the
// keys, clicks and scrolls that become events. They plug into the control
// handling through textedit_ops (controls.h) and into the window callback
// through window_hook.text_edit_event.
#include "objects/textedit.h"

#include <algorithm>
#include <cstdio>

#include "base/process.h"
#include "objects/attrs.h"
#include "objects/events.h"
#include "vm/errors.h"
#include "vm/values/array.h"
#include "vm/values/number.h"

textedit_state textedit;

textedit_data::textedit_data() {
    std::fill(std::begin(trap_key), std::end(trap_key), -1);
    std::fill(std::begin(trap_action), std::end(trap_action), -1);
}

std::vector<std::string> textedit_split(const std::string& text) {
    std::vector<std::string> pars;
    if (text.empty()) return pars;
    size_t from = 0;
    for (;;) {
        size_t at = text.find("\r\n", from);
        if (at == std::string::npos) {
            pars.push_back(text.substr(from));
            return pars;
        }
        pars.push_back(text.substr(from, at - from));
        from = at + 2;
    }
}

std::string textedit_join(const std::vector<std::string>& pars) {
    std::string s;
    size_t n = 0;
    for (auto& p : pars) n += p.size() + 2;
    s.reserve(n);
    for (size_t i = 0; i < pars.size(); i++) {
        if (i) s += "\r\n";
        s += pars[i];
    }
    return s;
}

namespace {

bool realised(const textedit_data& t) { return t.tx >= 0 && xp_tx_valid(t.tx); }

std::vector<std::string> live_pars(const textedit_data& t) {
    std::vector<std::string> v;
    const int32_t n = xp_tx_get_num_pars(t.tx);
    v.reserve(size_t(std::max(n, 0)));
    for (int32_t p = 0; p < n; p++) v.push_back(xp_tx_get_par(t.tx, p));
    return v;
}

}  // namespace

std::unique_ptr<control_type_data> textedit_data::clone() const {
    auto c = std::make_unique<textedit_data>(*this);
    // A copy is not realised: it takes the text and the selection the
    // source shows now, and makes its own toolkit font when shown.
    if (realised(*this)) {
        c->pending = textedit_join(live_pars(*this));
        const xp_tx_sel s = xp_tx_get_sel(tx);
        const int32_t v[6] = {s.start.par, s.start.line, s.start.ch, s.end.par, s.end.line, s.end.ch};
        for (int i = 0; i < 6; i++) c->pending_sel[i] = uint16_t(std::clamp(v[i], 0, 0xFFFF));
    }
    c->tx = -1;
    c->font = -1;
    c->suspended = false;
    c->flags &= ~txf_active;
    return c;
}

namespace {

textedit_data& td(control_record& c) {
    if (!c.extra) c.extra = std::make_unique<textedit_data>();
    return static_cast<textedit_data&>(*c.extra);
}

// The text edit object behind a toolkit text edit, or null.
object_entry* entry_of_tx(xp_id tx, textedit_data** out) {
    if (tx == xp_no_id) return nullptr;
    object_entry* e = object_at(xp_tx_get_data(tx));
    control_record* c = e ? control_of(*e) : nullptr;
    if (!c || c->sub_type != ctl_text_edit || !c->extra) return nullptr;
    textedit_data& t = td(*c);
    if (t.tx != tx) return nullptr;
    *out = &t;
    return e;
}

// Positions are 16 bits: anything outside is taken as the nearest end.
uint16_t pos16(int32_t v) { return uint16_t(std::clamp(v, 0, 0xFFFF)); }

int32_t cr_count(const std::string& s) { return int32_t(std::count(s.begin(), s.end(), '\r')); }

void apply_font(textedit_data& t) {
    if (t.font < 0) t.font = xp_font_create();
    xp_font_set_family(t.font, t.font_name.empty() ? "helvetica" : t.font_name);
    xp_font_set_style(t.font, font_style_toolkit(t.font_style));
    xp_font_set_size(t.font, t.font_size > 0 ? t.font_size : 10);
}

void apply_colours(const textedit_data& t) {
    xp_tx_set_colors(t.tx, colour_value(t.fore), colour_value(t.border), colour_value(t.back));
}

int tx_attrs(const textedit_data& t) {
    return (t.flags & txf_border ? xp_tx_border : 0) | (t.flags & txf_wrap ? xp_tx_wrap : 0) |
           (t.flags & txf_readonly ? xp_tx_readonly : 0) | (t.flags & txf_overtype ? xp_tx_overtype : 0);
}

// Both flags set around the program's own work on the toolkit text edit.
struct busy_scope {
    bool busy = windows.text_edit_busy, silence = textedit.scroll_silence;
    busy_scope() {
        windows.text_edit_busy = true;
        textedit.scroll_silence = true;
    }
    ~busy_scope() {
        windows.text_edit_busy = busy;
        textedit.scroll_silence = silence;
    }
};

void suspend(textedit_data& t) {
    xp_tx_suspend(t.tx);
    t.suspended = true;
}

void resume_unless_suspended(textedit_data& t) {
    if (t.suspended) return;
    busy_scope b;
    xp_tx_resume(t.tx);
}

int32_t tk_window_of(const object_entry& e) {
    const window_record* w = window_in_use(e.window);
    return w ? w->tk_window : -1;
}

void queue(const object_entry& e, int32_t code, xp_event d, int16_t key = -1, bool selection = false) {
    const int32_t tk = tk_window_of(e);
    if (tk <= 0) return;
    event_queue_append(tk, e.window, code, e.id, key, d, selection);
}

void queue_control(const object_entry& e, int32_t code) {
    xp_event d;
    d.kind = xp_e_control;
    d.y = e.id;
    queue(e, code, d);
}

// "TXE KEYPRESS", and the selection's three pairs after it when it is not
// empty.
void queue_key(const object_entry& e, const xp_event& key, const xp_tx_sel& sel) {
    xp_event d;
    d.kind = xp_e_char;
    d.y = key.y;
    d.shift = key.shift;
    d.control = key.control;
    queue(e, ev_txe_keypress, d, -1, !sel.empty());
    if (sel.empty()) return;
    const int32_t pairs[3][2] = {
        {sel.start.par, sel.end.par}, {sel.start.line, sel.end.line}, {sel.start.ch, sel.end.ch}};
    for (auto& p : pairs) {
        xp_event s;
        s.x = p[0];
        s.y = p[1];
        queue(e, ev_selection, s);
    }
}

// A linked bar: a scroll-bar control of the text edit's own window.
control_record* linked_bar(const object_entry& e, int32_t id) {
    if (id <= 0) return nullptr;
    object_entry* b = object_at(id);
    control_record* c = b && b->window == e.window ? control_of(*b) : nullptr;
    return c && (c->sub_type == ctl_vscroll || c->sub_type == ctl_hscroll) ? c : nullptr;
}

// The linked bars show where the text edit is: the vertical one its lines
// (the thumb as many as the view shows, the position the first one), the
// horizontal one its width in pixels.
void sync_bars(const object_entry& e, const textedit_data& t) {
    if (!realised(t)) return;
    control_record* v = linked_bar(e, t.vscroll);
    control_record* h = linked_bar(e, t.hscroll);
    if (!v && !h) return;
    const xp_tx_scroll_info i = xp_tx_get_scroll_info(t.tx);
    if (v) control_scroll_follow(*v, i.lines, i.shown, i.first);
    if (h) control_scroll_follow(*h, i.width, i.view_width, i.pixel);
}

void sync_bars(const object_entry& e, const control_record& c) {
    if (c.sub_type == ctl_text_edit && c.extra) sync_bars(e, td(const_cast<control_record&>(c)));
}

// A bar the user moved (or the program set): every text edit of its window
// linked to it scrolls there. Silent: the bar's own event tells the program.
void bar_moved(const object_entry& bar, const control_record& b) {
    const window_record* w = window_in_use(bar.window);
    if (!w) return;
    const std::vector<int32_t> ids = w->focus_order;   // a copy: nothing here may change it
    for (int32_t id : ids) {
        object_entry* e = object_at(id);
        control_record* c = e ? control_of(*e) : nullptr;
        if (!c || c->sub_type != ctl_text_edit || !c->extra) continue;
        textedit_data& t = td(*c);
        if (!realised(t) || (t.vscroll != bar.id && t.hscroll != bar.id)) continue;
        {
            busy_scope s;
            if (t.vscroll == bar.id) xp_tx_scroll_vert(t.tx, b.scroll.position - xp_tx_get_vert_pos(t.tx));
            if (t.hscroll == bar.id) xp_tx_scroll_hor(t.tx, b.scroll.position - xp_tx_get_hor_pos(t.tx));
        }
        sync_bars(*e, t);
    }
}

void on_scroll(xp_id tx, int32_t, int32_t vert, int32_t hor) {
    textedit_data* t = nullptr;
    object_entry* e = entry_of_tx(tx, &t);
    if (!e) return;
    // The bars follow every scroll, the program's own too.
    sync_bars(*e, *t);
    if (textedit.scroll_silence) return;
    xp_event d;
    if (vert != -1) {
        d.thumb = vert;
        queue(*e, ev_txe_vscroll, d);
    }
    if (hor != -1) {
        d.thumb = hor;
        queue(*e, ev_txe_hscroll, d);
    }
}

// --- realisation ---------------------------------------------------------------

void realise(object_entry& e, control_record& c, window_record& w) {
    textedit_data& t = td(c);
    if (realised(t)) return;
    busy_scope b;
    apply_font(t);
    xp_tx_desc d;
    d.rect = {c.placed[0], c.placed[1], c.placed[2], c.placed[3]};
    d.attrs = tx_attrs(t);
    d.font = t.font;
    d.margin = t.margin > 0 ? t.margin : 0;
    // A limit set before SHOW holds from the start.
    d.limit = t.char_limit > 0 ? t.char_limit : 0;
    d.data = e.id;
    t.tx = xp_tx_create(w.tk_window, d);
    if (t.tx < 0) fatal_stop("Error creating Text Edit object.");
    c.tk_control = t.tx;
    xp_tx_set_data(t.tx, e.id);
    if (!xp_tx_set_pars(t.tx, textedit_split(t.pending))) raise_error(err_tx_add_par);
    if (std::any_of(std::begin(t.pending_sel), std::end(t.pending_sel), [](uint16_t v) { return v != 0; })) {
        const uint16_t* s = t.pending_sel;
        xp_tx_set_sel(t.tx, {{s[0], s[1], s[2]}, {s[3], s[4], s[5]}});
    }
    apply_colours(t);
    xp_tx_set_scroll_callback(t.tx, on_scroll);
    // The editor paints itself (a child widget over the window), so the
    // window's area under it needs no repaint and no skipped update.
    if (!(e.flags & oflag_shown)) xp_tx_set_visible(t.tx, false);
    xp_tx_resume(t.tx);
    t.suspended = false;
    sync_bars(e, t);
}

// --- SET -----------------------------------------------------------------------

void set_flag(textedit_data& t, int32_t flag, int32_t v) {
    if (v) t.flags |= flag;
    else t.flags &= ~flag;
}

void set_text(textedit_data& t, const std::string& s) {
    if (!realised(t)) {
        t.pending = s;
        return;
    }
    const bool was = t.suspended;
    if (!was) xp_tx_suspend(t.tx);
    if (!xp_tx_set_pars(t.tx, textedit_split(s))) fatal_stop("Internal error: Error clearing txedit.");
    if (!was) {
        busy_scope b;
        xp_tx_resume(t.tx);
    }
}

void set_selection(textedit_data& t, const uint16_t v[6]) {
    if (realised(t)) xp_tx_set_sel(t.tx, {{v[0], v[1], v[2]}, {v[3], v[4], v[5]}});
    else std::copy(v, v + 6, t.pending_sel);
}

void set_traps(textedit_data& t, attr_input& in) {
    const int32_t k = std::max(0, in.num());
    if (k > 0x3FFFFFFF) raise_error(err_obj_not_enough_values);   // more pairs than any array holds
    in.need(2 * k, 0);
    for (int32_t i = 0; i < k; i++) {
        const int32_t key = in.num(), action = in.num();
        if (key < 0) {
            for (int s = 0; s < t.trap_count; s++)
                if (t.trap_key[s] == -key) t.trap_key[s] = t.trap_action[s] = -1;
            continue;
        }
        bool held = false;
        for (int s = 0; s < t.trap_count; s++)
            if (t.trap_key[s] == key) {
                t.trap_action[s] = action;
                held = true;
            }
        if (held) continue;
        int slot = -1;
        for (int s = 0; s < t.trap_count && slot < 0; s++)
            if (t.trap_key[s] == -1) slot = s;
        if (slot < 0) {
            if (t.trap_count >= trap_slots) raise_error(err_tx_traps);
            slot = t.trap_count++;
        }
        t.trap_key[slot] = key;
        t.trap_action[slot] = action;
    }
}

int32_t colour_arg(attr_input& in) {
    const int32_t v = in.num();
    if (v < -2) raise_error(err_tx_colour);
    return v;
}

// SET "line" (51): paragraph p becomes the text.
void set_line(textedit_data& t, int32_t p, const std::string& s) {
    if (!realised(t)) {
        std::vector<std::string> pars = textedit_split(t.pending);
        const int32_t n = int32_t(pars.size());
        if (p > n) raise_error(err_tx_par_too_large);
        if (p < 0 || p == n) raise_error(err_tx_del_par);
        pars[size_t(p)] = s;
        t.pending = textedit_join(pars);
        return;
    }
    if (p > xp_tx_get_num_pars(t.tx)) raise_error(err_tx_par_too_large);
    if (!xp_tx_rem_par(t.tx, p)) raise_error(err_tx_del_par);
    const int32_t at = std::clamp(p, 0, xp_tx_get_num_pars(t.tx));
    if (!xp_tx_add_par(t.tx, at, s)) raise_error(err_tx_add_par);
}

bool set_attr_inner(control_record& c, int32_t a, attr_input& in) {
    textedit_data& t = td(c);
    const bool live = realised(t);
    switch (a) {
    case 16: set_text(t, in.str()); return true;
    case 21: case 22: case 23: case 24: case 25: case 56:
        in.num();
        std::fputs("Scrollbars physically connected to textedit not implemented!\n", stdout);
        std::fflush(stdout);
        return true;
    case 27: {
        in.need(6, 0);
        uint16_t v[6];
        for (uint16_t& x : v) x = pos16(in.num());
        set_selection(t, v);
        return true;
    }
    case 28: return true;
    case 29: {
        in.need(3, 0);
        uint16_t v[6];
        for (int i = 0; i < 3; i++) v[i] = v[i + 3] = pos16(in.num());
        set_selection(t, v);
        return true;
    }
    case 30:
        set_flag(t, txf_border, in.num());
        if (live) xp_tx_set_attr(t.tx, xp_tx_border, t.flags & txf_border);
        return true;
    case 31: {
        const int32_t v = in.num();
        if (!live) raise_error(err_tx_active_unshown);
        set_flag(t, txf_active, v);
        if (v == 1) xp_tx_set_active(t.tx);
        return true;
    }
    case 32: set_flag(t, txf_auto, in.num()); return true;
    case 33: t.vscroll = in.num(); return true;
    case 34: t.hscroll = in.num(); return true;
    case 35:
        t.margin = in.num();
        if (live) xp_tx_set_margin(t.tx, t.margin > 0 ? t.margin : 0);
        return true;
    case 38: raise_error_soft(err_tx_set_num_lines); return true;
    case 39: raise_error_soft(err_tx_set_num_pars); return true;
    case 50: raise_error_soft(err_tx_set_num_chars); return true;
    case 52: raise_error_soft(err_tx_set_lines_in_par); return true;
    case 53: raise_error_soft(err_tx_set_max_width); return true;
    case 54: raise_error_soft(err_tx_set_font_metrics); return true;
    case 40: set_traps(t, in); return true;
    case 41:
        t.char_limit = in.num();
        if (live) xp_tx_set_limit(t.tx, t.char_limit);
        return true;
    case 42:
        set_flag(t, txf_wrap, in.num());
        if (live) xp_tx_set_attr(t.tx, xp_tx_wrap, t.flags & txf_wrap);
        return true;
    case 43: case 44: case 45: {
        const int32_t v = colour_arg(in);
        if (a == 43) t.fore = v, t.fore_set = true;
        else if (a == 44) t.back = v, t.back_set = true;
        else t.border = v, t.border_set = true;
        if (live) apply_colours(t);
        return true;
    }
    case 46: case 47: case 48: {
        if (a == 46) {
            t.font_name = in.str().substr(0, 9);
        } else if (a == 47) {
            const int32_t v = in.num();
            if (v <= 0) raise_error(err_obj_font_size);
            t.font_size = v;
        } else {
            t.font_style = font_style_of(in.str());
        }
        if (live) {
            apply_font(t);
            const bool was = t.suspended;
            xp_tx_suspend(t.tx);
            xp_tx_set_font(t.tx, t.font);
            if (!was) {
                busy_scope b;
                xp_tx_resume(t.tx);
            }
        }
        return true;
    }
    case 49:
        set_flag(t, txf_readonly, in.num());
        if (live) xp_tx_set_attr(t.tx, xp_tx_readonly, t.flags & txf_readonly);
        return true;
    case 51: {
        in.need(1, 1);
        const int32_t p = in.num();
        set_line(t, p, in.str());
        return true;
    }
    case 57: set_flag(t, txf_key_events, in.num()); return true;
    case 58: set_flag(t, txf_mouse_events, in.num()); return true;
    case 67:
        set_flag(t, txf_overtype, in.num());
        if (live) xp_tx_set_attr(t.tx, xp_tx_overtype, t.flags & txf_overtype);
        return true;
    default: return false;
    }
}

// --- GET -----------------------------------------------------------------------

std::string pending_par(const textedit_data& t, int32_t p) {
    std::vector<std::string> pars = textedit_split(t.pending);
    return p >= 0 && p < int32_t(pars.size()) ? pars[size_t(p)] : std::string();
}

// The text or the links may have changed what the linked bars show.
bool set_attr(object_entry& e, control_record& c, int32_t a, attr_input& in) {
    const bool taken = set_attr_inner(c, a, in);
    sync_bars(e, c);
    return taken;
}

bool get_attr(const object_entry& e, control_record& c, int32_t a, attr_output& out) {
    textedit_data& t = td(c);
    const bool live = realised(t);
    switch (a) {
    case 16: out.str(live ? textedit_join(live_pars(t)) : t.pending); return true;
    case 21: case 22: case 23: case 24: case 25: case 56: return true;
    case 27: {
        if (live) {
            const xp_tx_sel s = xp_tx_get_sel(t.tx);
            for (int32_t v : {s.start.par, s.start.line, s.start.ch, s.end.par, s.end.line, s.end.ch}) out.num(v);
        } else {
            for (uint16_t v : t.pending_sel) out.num(v);
        }
        return true;
    }
    case 28: {
        const xp_tx_origin o = live ? xp_tx_get_origin(t.tx) : xp_tx_origin{};
        out.num(o.pos.par); out.num(o.pos.line); out.num(o.pos.ch); out.num(o.pixel);
        return true;
    }
    case 29: {
        if (live) {
            const xp_tx_pos p = xp_tx_get_sel(t.tx).start;
            out.num(p.par); out.num(p.line); out.num(p.ch);
        } else {
            for (int i = 0; i < 3; i++) out.num(t.pending_sel[i]);
        }
        return true;
    }
    case 30: out.num(t.flags & txf_border ? 1 : 0); return true;
    case 31:
        out.num(live && xp_tx_get_active(xp_tx_get_view(t.tx)) == t.tx && (t.flags & txf_active) ? 1 : 0);
        return true;
    case 32: out.num(t.flags & txf_auto ? 1 : 0); return true;
    case 42: out.num(t.flags & txf_wrap ? 1 : 0); return true;
    case 49: out.num(t.flags & txf_readonly ? 1 : 0); return true;
    case 57: out.num(t.flags & txf_key_events ? 1 : 0); return true;
    case 58: out.num(t.flags & txf_mouse_events ? 1 : 0); return true;
    case 67: out.num(t.flags & txf_overtype ? 1 : 0); return true;
    case 33: out.num(t.vscroll); return true;
    case 34: out.num(t.hscroll); return true;
    case 35: out.num(t.margin); return true;
    case 38: out.num(live ? xp_tx_get_num_lines(t.tx) : cr_count(t.pending)); return true;
    case 39: out.num(live ? xp_tx_get_num_pars(t.tx) : cr_count(t.pending)); return true;
    case 40:
        out.num(int32_t(std::count_if(t.trap_key, t.trap_key + t.trap_count, [](int32_t k) { return k >= 0; })));
        for (int s = 0; s < t.trap_count; s++)
            if (t.trap_key[s] >= 0) {
                out.num(t.trap_key[s]);
                out.num(t.trap_action[s]);
            }
        return true;
    case 41: out.num(live ? xp_tx_get_limit(t.tx) : t.char_limit); return true;
    case 43: out.num(t.fore); return true;
    case 44: out.num(t.back); return true;
    case 45: out.num(t.border); return true;
    case 46: out.str(t.font_name); return true;
    case 47: out.num(t.font_size); return true;
    case 48: out.str(font_style_words(t.font_style)); out.num(t.font_style); return true;
    case 50: {
        const int64_t n = live ? xp_tx_get_total_chars(t.tx) : int64_t(t.pending.size());
        out.num(int32_t(std::min<int64_t>(n, INT32_MAX)));
        return true;
    }
    case 51: {
        const int32_t p = out.input(), l = out.input();
        if (!live) {
            out.str(pending_par(t, p));
            return true;
        }
        const int32_t n = xp_tx_get_num_pars(t.tx);
        if (n == 0) {
            out.str(std::string());
            return true;
        }
        if (p < 0 || p >= n) raise_error(err_tx_get_par);
        if (l < 0 || l >= xp_tx_get_num_par_lines(t.tx, p)) raise_error(err_tx_get_line);
        out.str(xp_tx_get_line(t.tx, p, l));
        return true;
    }
    case 52: {
        const int32_t p = out.input();
        if (!live) {
            out.num(p >= 0 && (p < cr_count(t.pending) || (p == 0 && !t.pending.empty())) ? 1 : 0);
            return true;
        }
        if (p < 0 || p >= xp_tx_get_num_pars(t.tx)) raise_error(err_tx_get_par);
        out.num(xp_tx_get_num_par_lines(t.tx, p));
        return true;
    }
    case 53:
        if ((t.flags & txf_wrap) && t.margin > 0) out.num(t.margin);
        else out.num(live ? xp_tx_get_max_width(t.tx) : 2000);
        return true;
    case 54: {
        int32_t lead = 0, asc = t.font_size >= 1 ? t.font_size : 10, desc = 2, w = 9;
        const int32_t tk = tk_window_of(e);
        if (live && tk > 0 && t.font >= 0) {
            const xp_id saved = xp_dwin_get_font(tk);
            xp_dwin_set_font(tk, t.font);
            const xp_font_metrics m = xp_dwin_get_font_metrics(tk);
            w = xp_dwin_get_text_width(tk, "W");
            xp_dwin_set_font(tk, saved);
            lead = m.leading, asc = m.ascent, desc = m.descent;
        }
        out.num(lead); out.num(asc); out.num(desc); out.num(w); out.num(lead + asc + desc); out.num(1);
        return true;
    }
    default: return false;
    }
}

// --- methods 20..26 --------------------------------------------------------------

void method_inner(const object_call& call, control_record& c) {
    textedit_data& t = td(c);
    const bool live = realised(t);
    attr_input in{call.strs, call.nums};
    switch (call.method) {
    case 20:
        if (live && !t.suspended) suspend(t);
        return;
    case 21:
        if (live && t.suspended) {
            t.suspended = false;
            resume_unless_suspended(t);
        }
        return;
    case 22: {
        in.need(1, 1);
        const int32_t i = in.num();
        const std::string s = in.str();
        if (live) {
            if (!xp_tx_add_par(t.tx, std::clamp(i, 0, xp_tx_get_num_pars(t.tx)), s)) raise_error(err_tx_add_par);
            resume_unless_suspended(t);
        } else {
            std::vector<std::string> pars = textedit_split(t.pending);
            pars.insert(pars.begin() + std::clamp(i, 0, int32_t(pars.size())), s);
            t.pending = textedit_join(pars);
        }
        return;
    }
    case 23: {
        const int32_t i = in.num();
        if (live) {
            const int32_t n = xp_tx_get_num_pars(t.tx);
            if (i >= n) raise_error(err_tx_par_too_large);
            if (n > 0 && !xp_tx_rem_par(t.tx, i)) raise_error(err_tx_del_par);
        } else {
            std::vector<std::string> pars = textedit_split(t.pending);
            if (i >= int32_t(pars.size())) raise_error(err_tx_par_too_large);
            if (i < 0) raise_error(err_tx_del_par);
            pars.erase(pars.begin() + i);
            t.pending = textedit_join(pars);
        }
        return;
    }
    case 24: {
        in.need(1, 1);
        const int32_t i = in.num();
        const std::string s = in.str();
        if (live) {
            const int32_t n = xp_tx_get_num_pars(t.tx);
            if (n > 0) {
                if (!xp_tx_append(t.tx, std::clamp(i, 0, n - 1), s)) raise_error(err_tx_append);
            } else if (!xp_tx_add_par(t.tx, xp_tx_append_par, s)) {
                raise_error(err_tx_add_par);
            }
            resume_unless_suspended(t);
        } else {
            std::vector<std::string> pars = textedit_split(t.pending);
            if (pars.empty()) pars.push_back(s);
            else pars[size_t(std::clamp(i, 0, int32_t(pars.size()) - 1))] += s;
            t.pending = textedit_join(pars);
        }
        return;
    }
    case 25:
    case 26: {
        const int32_t v = in.num();
        if (!live || v == 0) return;
        if (t.suspended) xp_tx_resume(t.tx);
        {
            busy_scope b;
            if (call.method == 25) xp_tx_scroll_vert(t.tx, v);
            else xp_tx_scroll_hor(t.tx, v);
        }
        if (t.suspended) xp_tx_suspend(t.tx);
        return;
    }
    default: raise_error(err_obj_not_textedit);
    }
}

void method(const object_call& call, object_entry& e, control_record& c) {
    method_inner(call, c);
    sync_bars(e, c);
}

// --- the control handling's other entries ------------------------------------------

void typed(object_entry&, control_record& c) { c.extra = std::make_unique<textedit_data>(); }

void sensitive(object_entry&, control_record& c, bool on) {
    textedit_data& t = td(c);
    if (!realised(t)) return;
    set_flag(t, txf_active, on);
    if (on) xp_tx_set_active(t.tx);
}

void select(object_entry&, control_record& c) {
    textedit_data& t = td(c);
    if (!realised(t)) return;
    t.flags |= txf_active;
    xp_tx_set_active(t.tx);
}

void visible(object_entry&, control_record& c, bool on) {
    textedit_data& t = td(c);
    if (realised(t)) xp_tx_set_visible(t.tx, on);
}

// Moved: the old and the new place are repainted.
void moved(object_entry& e, control_record& c, const xp_rect& r) {
    textedit_data& t = td(c);
    if (!realised(t)) return;
    const xp_rect old = xp_tx_get_rect(t.tx);
    xp_tx_move(t.tx, r);
    const int32_t tk = tk_window_of(e);
    if (tk <= 0) return;
    xp_dwin_invalidate_rect(tk, &old);
    xp_dwin_invalidate_rect(tk, &r);
}

void freeing(object_entry& e, control_record& c) {
    if (!c.extra) return;
    textedit_data& t = td(c);
    if (t.tx >= 0) xp_tx_destroy(t.tx);
    if (t.font >= 0) xp_font_destroy(t.font);
    t.tx = t.font = -1;
    c.tk_control = -1;
    if (textedit.pressed == e.id) textedit.pressed = 0;
}

// The active text edit of a window gives up its mark (another control was
// used, or a click fell outside it).
void deselect_active(int32_t tk_window, xp_id except, int32_t control = 0) {
    textedit_data* t = nullptr;
    object_entry* e = entry_of_tx(xp_tx_get_active(tk_window), &t);
    if (!e || t->tx == except || !(t->flags & txf_active) || t->suspended) return;
    if (control && (control == t->vscroll || control == t->hscroll)) return;
    t->flags &= ~txf_active;
    queue_control(*e, ev_control_deselected);
}

void other_event(int32_t window, int32_t control) {
    const window_record* w = window_in_use(window);
    if (w && w->tk_window > 0) deselect_active(w->tk_window, xp_no_id, control);
}

// --- keys and the mouse ------------------------------------------------------------

bool on_key(const window_record& w, const xp_event& ev) {
    textedit_data* t = nullptr;
    object_entry* e = entry_of_tx(xp_tx_get_active(w.tk_window), &t);
    if (!e || !(t->flags & txf_active) || t->suspended) return false;
    const xp_tx_sel sel = xp_tx_get_sel(t->tx);
    const bool events = t->flags & txf_key_events;
    if (events) queue_key(*e, ev, sel);
    int32_t action = 0;
    for (int s = 0; s < t->trap_count; s++)
        if (t->trap_key[s] == ev.y) {
            action = t->trap_action[s];
            break;
        }
    bool reach = true;
    switch (action) {
    case 1: reach = false; suspend(*t); break;
    case 2: case 4: reach = false; break;
    case 3:
        if (!sel.empty()) reach = false, suspend(*t);
        break;
    case 5:
        if (sel.start.par != sel.end.par || sel.start.line != sel.end.line) reach = false, suspend(*t);
        break;
    default: break;
    }
    if (reach) {
        xp_tx_process_event(t->tx, ev);
        sync_bars(*e, *t);
    }
    else if (!events) queue_key(*e, ev, sel);
    return true;
}

bool on_press(const window_record& w, const xp_event& ev) {
    const xp_id hit = xp_tx_at(w.tk_window, ev.x, ev.y);
    deselect_active(w.tk_window, hit);
    textedit_data* t = nullptr;
    object_entry* e = entry_of_tx(hit, &t);
    if (!e) return false;
    if (t->suspended) {
        t->suspended = false;
        busy_scope b;
        xp_tx_resume(t->tx);
        queue_control(*e, ev_control_select);
    }
    t->flags |= txf_active;
    xp_tx_set_active(t->tx);
    textedit.pressed = e->id;
    xp_tx_process_event(t->tx, ev);
    return true;
}

bool on_release(const window_record& w, const xp_event& ev) {
    textedit_data* t = nullptr;
    object_entry* e = nullptr;
    if (object_entry* p = object_at(textedit.pressed)) {
        control_record* c = control_of(*p);
        if (c && c->sub_type == ctl_text_edit && c->extra && realised(td(*c))) e = p, t = &td(*c);
    }
    textedit.pressed = 0;
    const xp_id hit = xp_tx_at(w.tk_window, ev.x, ev.y);
    if (!e) e = entry_of_tx(hit, &t);
    if (!e) return false;
    xp_tx_process_event(t->tx, ev);
    if ((t->flags & txf_mouse_events) && hit == t->tx) {
        xp_event d;
        d.kind = xp_e_mouse_up;
        d.x = ev.x;
        d.y = ev.y;
        d.button = ev.button;
        queue(*e, ev_txe_mouse, d);
    }
    return true;
}

bool on_window_event(int32_t n, const xp_event& ev) {
    const window_record* w = window_in_use(n);
    if (!w || w->tk_window <= 0) return false;
    switch (ev.kind) {
    case xp_e_char: return on_key(*w, ev);
    case xp_e_mouse_down:
    case xp_e_mouse_dbl: return on_press(*w, ev);
    case xp_e_mouse_up: return on_release(*w, ev);
    case xp_e_mouse_move: {
        // An injected drag follows the press into the editor.
        object_entry* p = object_at(textedit.pressed);
        control_record* c = p ? control_of(*p) : nullptr;
        if (c && c->sub_type == ctl_text_edit && c->extra && realised(td(*c))) xp_tx_process_event(td(*c).tx, ev);
        return false;
    }
    default: return false;
    }
}

}  // namespace

void textedit_reset() { textedit = textedit_state{}; }

void textedit_install() {
    textedit_ops.typed = typed;
    textedit_ops.set_attr = set_attr;
    textedit_ops.get_attr = get_attr;
    textedit_ops.sensitive = sensitive;
    textedit_ops.realise = realise;
    textedit_ops.select = select;
    textedit_ops.method = method;
    textedit_ops.other_event = other_event;
    textedit_ops.freeing = freeing;
    textedit_ops.visible = visible;
    textedit_ops.moved = moved;
    textedit_ops.bar_moved = bar_moved;
    window_hook.text_edit_event = on_window_event;
}
