// The event queue and the work of the event bif.
#include "objects/events.h"

#include "base/process.h"
#include "objects/objects.h"
#include "vm/errors.h"
#include "vm/interp.h"
#include "vm/state.h"
#include "window/window.h"

// Holds window events in a doubly linked list of VM memory records until the program takes them.
// Toolkit events come in through the hook, get a program code from code_of and are appended at the
// tail; event_queue_append also accepts ready-made codes directly. Records leave from the head
// through event_bif, or from wherever the first key stands through event_take_oldest_key. Both
// routes unlink with remove_record, which together with the append keeps head, tail, length and
// pending_keys in agreement. Event mode gates event_bif but not the appending.
event_queue_state event_queue;

namespace {

// Record offsets (see events.h).
enum : uint32_t {
    // The detail starts at 20 and takes 11 words of 4 bytes, so it ends at 64, exactly where the
    // selection flag begins. Adding a detail word means moving every later offset and record_size.
    r_tk = 0, r_window = 4, r_code = 8, r_source = 12, r_key = 16, r_detail = 20,
    r_selection = 64, r_next = 68, r_prev = 72, record_size = 76,
};

// Flattens the event into a fixed word order that read_detail picks apart by index, so the two
// must change together. Note that y comes before x.
void write_detail(vmaddr rec, const xp_event& ev) {
    const int32_t words[11] = {ev.kind, ev.y, ev.x, ev.shift, ev.control, ev.button,
                               ev.scroll_part, ev.thumb, ev.active, 0, 0};
    vm_write_bytes(rec + r_detail, words, sizeof words);
}

// Only the nine words with a meaning are taken back; the two trailing zeros are ignored. The flags
// become bool again by comparison with zero.
xp_event read_detail(vmaddr rec) {
    int32_t w[11];
    vm_read_bytes(w, rec + r_detail, sizeof w);
    xp_event ev;
    ev.kind = w[0];
    ev.y = w[1];
    ev.x = w[2];
    ev.shift = w[3] != 0;
    ev.control = w[4] != 0;
    ev.button = w[5];
    ev.scroll_part = w[6];
    ev.thumb = w[7];
    ev.active = w[8] != 0;
    return ev;
}

// Append and removal both count keys with this one test; if they used different tests,
// pending_keys would drift away from the list.
bool is_key_code(int32_t code) { return code == ev_keypress || code == ev_txe_keypress; }

// Unlinks and frees a record, keeping the pending-key count in step.
void remove_record(vmaddr rec) {
    // Both links are read before the block is freed. A missing neighbour means the record was an
    // end of the list, so head or tail moves instead; removing the only record sets both to 0.
    vmaddr next = vm_rd32(rec + r_next), prev = vm_rd32(rec + r_prev);
    if (prev) vm_wr32(prev + r_next, next);
    else event_queue.head = next;
    if (next) vm_wr32(next + r_prev, prev);
    else event_queue.tail = prev;
    // The code has to be read from the record while the block still exists.
    if (is_key_code(vm_rds32(rec + r_code))) event_queue.pending_keys--;
    event_queue.length--;
    block_free(rec);
}

// The code a toolkit event becomes, or 0 when it becomes none.
int32_t code_of(const xp_event& ev) {
    switch (ev.kind) {
    case xp_e_focus: return ev_select;
    case xp_e_size: return ev_size;
    case xp_e_update: return ev_refresh;
    case xp_e_close: return ev_hide;
    // Shift turns a single press into an extend; a double click stays a double whatever the
    // modifiers.
    case xp_e_mouse_down: return ev.shift ? ev_extend : ev_single;
    case xp_e_mouse_dbl: return ev_double;
    case xp_e_mouse_up: return ev_mouse_up;
    case xp_e_mouse_move: return ev_mouse_move;
    case xp_e_char: return ev_keypress;
    case xp_e_command: return ev_menu;
    case xp_e_quit: return ev_quit;
    default: break;
    }
    if (ev.kind >= xp_e_scroll_first && ev.kind <= xp_e_scroll_last) {
        // 21 line up, 23 line down, 25 page up, 27 page down, 29 thumb;
        // the odd kind is the vertical bar, the next even one the horizontal.
        static const int32_t vertical[] = {ev_up, ev_down, ev_pageup, ev_pagedown, ev_vscroll};
        static const int32_t horizontal[] = {ev_left, ev_right, ev_pageleft, ev_pageright, ev_hscroll};
        // Kind 26 gives i = 5, which is odd, so horizontal[2] is taken: ev_pageleft. Kind 21 gives
        // i = 0 and vertical[0], ev_up.
        int i = ev.kind - xp_e_scroll_first;
        return (i & 1) ? horizontal[i / 2] : vertical[i / 2];
    }
    return 0;
}

void queue_hook(int32_t tk_window, int32_t window, const xp_event& ev, int32_t source) {
    event_queue_toolkit_event(tk_window, window, ev, source);
}

// The mouse names: kind (single, double, extend) by button (left, right, middle).
const char* const mouse_names[9] = {
    "SINGLE", "DOUBLE", "EXTEND", "SINGLE RIGHT", "DOUBLE RIGHT",
    "EXTEND RIGHT", "SINGLE MIDDLE", "DOUBLE MIDDLE", "EXTEND MIDDLE",
};

// An out-of-range button counts as left, which keeps the index 3 * button + kind within the nine
// mouse names. Button 2 with a double click gives 3 * 2 + 1 = 7, "DOUBLE MIDDLE".
int button_of(const xp_event& d) { return d.button >= 0 && d.button <= 2 ? d.button : 0; }

// Relies on the ten scroll codes, 12 to 21, being consecutive.
bool is_scroll_code(int32_t code) { return code >= ev_up && code <= ev_hscroll; }

}  // namespace

void event_queue_reset() { event_queue = event_queue_state{}; }

bool event_mode() { return windows.event_mode; }
void event_mode_set(bool on) { windows.event_mode = on; }

vmaddr event_queue_append(int32_t tk_window, int32_t window, int32_t code, int32_t source,
                          int16_t key, const xp_event& detail, bool selection) {
    vmaddr rec = block_alloc(record_size);  // raises 5000 before anything changes
    vm_wr32(rec + r_tk, uint32_t(tk_window));
    vm_wr32(rec + r_window, uint32_t(window));
    vm_wr32(rec + r_code, uint32_t(code));
    vm_wr32(rec + r_source, uint32_t(source));
    vm_wr16(rec + r_key, uint16_t(key));
    // The key fills two of the four bytes in its slot; the other two are cleared.
    vm_wr16(rec + r_key + 2, 0);
    write_detail(rec, detail);
    vm_wr32(rec + r_selection, selection ? 1 : 0);
    vm_wr32(rec + r_next, 0);
    // The back link takes the old tail before the tail moves on. In an empty queue that is 0, and
    // the record becomes the head as well.
    vm_wr32(rec + r_prev, event_queue.tail);
    if (event_queue.tail) vm_wr32(event_queue.tail + r_next, rec);
    else event_queue.head = rec;
    event_queue.tail = rec;
    event_queue.length++;
    if (is_key_code(code)) event_queue.pending_keys++;
    return rec;
}

void event_queue_toolkit_event(int32_t tk_window, int32_t window, const xp_event& ev,
                               int32_t source) {
    int32_t code = code_of(ev);
    if (code == 0) return;
    // The key field is -1 here, since it is meant for the key that left a control; a pressed key's
    // code travels in the detail's y.
    event_queue_append(tk_window, window, code, source, -1, ev);
}

// Walks from the head past records that are not keys and leaves them queued in their order. With
// SIZE, KEYPRESS, HIDE waiting, the key is taken and SIZE, HIDE remain. A call with no key queued
// ends in fatal_stop, so callers must check event_pending_keys first.
int32_t event_take_oldest_key() {
    if (event_queue.pending_keys > 0 && event_queue.head == 0)
        fatal_stop("Internal error: End of event queue reached while retrieving key.");
    for (vmaddr rec = event_queue.head; rec; rec = vm_rd32(rec + r_next)) {
        if (!is_key_code(vm_rds32(rec + r_code))) continue;
        int32_t key = read_detail(rec).y;
        remove_record(rec);
        return key;
    }
    fatal_stop("Internal error: End of event queue reached in while retrieving key.");
}

void event_queue_flush() {
    while (event_queue.head) remove_record(event_queue.head);
    // The list is empty now, so both counters are set to match it whatever they held before.
    event_queue.pending_keys = 0;
    event_queue.length = 0;
}

void events_install() { window_hook.queue_event = queue_hook; }

// Returns string literals, so the name stays valid after the record is freed. An empty name tells
// deliver_oldest that there is nothing to report.
const char* event_name(int32_t code, const xp_event& d) {
    switch (code) {
    case ev_keypress: return "KEYPRESS";
    case ev_single: return mouse_names[3 * button_of(d) + 0];
    case ev_double: return mouse_names[3 * button_of(d) + 1];
    case ev_extend: return mouse_names[3 * button_of(d) + 2];
    case ev_size: return "SIZE";
    case ev_refresh: return "REFRESH";
    case ev_select: return "SELECT";
    case ev_hide: return "HIDE";
    case ev_control_select: return "CONTROL SELECT";
    case ev_control_deselected: return "CONTROL DESELECTED";
    case ev_up: return "UP";
    case ev_down: return "DOWN";
    case ev_left: return "LEFT";
    case ev_right: return "RIGHT";
    case ev_pageup: return "PAGEUP";
    case ev_pagedown: return "PAGEDOWN";
    case ev_pageleft: return "PAGELEFT";
    case ev_pageright: return "PAGERIGHT";
    case ev_vscroll: return d.scroll_part == 6 ? "END VSCROLL" : "VSCROLL";
    case ev_hscroll: return d.scroll_part == 6 ? "END HSCROLL" : "HSCROLL";
    case ev_menu: return "MENU";
    case ev_control_single: return "CONTROL SINGLE";
    case ev_control_double: return "CONTROL DOUBLE";
    case ev_quit: return "QUIT";
    case ev_txe_vscroll: return "TXE VSCROLL";
    case ev_txe_hscroll: return "TXE HSCROLL";
    case ev_txe_mouse: return "TXE MOUSE";
    case ev_txe_keypress: return "TXE KEYPRESS";
    case ev_selection: return "SELECTION";
    case ev_mouse_move: return "MOUSE MOVE";
    case ev_mouse_up:
        return button_of(d) == 1 ? "MOUSE UP RIGHT" : button_of(d) == 2 ? "MOUSE UP MIDDLE" : "MOUSE UP";
    default: return "";
    }
}

namespace {

// Delivers the oldest record: fills `out` and removes the record.
void deliver_oldest(event_delivery& out) {
    vmaddr rec = event_queue.head;
    int32_t window = vm_rds32(rec + r_window);
    int32_t code = vm_rds32(rec + r_code);
    int32_t source = vm_rds32(rec + r_source);
    int32_t key = vm_rds16(rec + r_key);
    bool selection = vm_rd32(rec + r_selection) != 0;
    xp_event d = read_detail(rec);
    int32_t tk = vm_rds32(rec + r_tk);
    remove_record(rec);

    // A window freed (or made anew) since the event came is not the
    // event's window any more.
    window_record* w = window_in_use(window);
    if (!w || (tk > 0 && w->tk_window != tk)) return;

    const char* name = event_name(code, d);
    if (!*name) return;  // a code with no entry: empty outputs
    // A control freed since its event came has nothing to report.
    if ((code == ev_control_select || code == ev_control_deselected) && d.y >= first_object_id &&
        d.y <= objects.highest_object && !object_at(d.y))
        return;
    int32_t x1 = 0, x2 = 0;
    switch (code) {
    case ev_keypress: x1 = d.y; x2 = (d.shift ? 1 : 0) + (d.control ? 2 : 0); break;
    case ev_single: case ev_double: case ev_extend:
    case ev_mouse_move: case ev_mouse_up: x1 = d.x; x2 = d.y; break;
    case ev_select: x1 = d.active ? 1 : 0; break;
    case ev_control_select: case ev_control_single: case ev_control_double: x2 = d.y; break;
    case ev_control_deselected: x1 = key; x2 = d.y; break;
    case ev_menu: x2 = d.y; break;
    case ev_txe_vscroll: case ev_txe_hscroll: x1 = d.thumb; x2 = source; break;
    case ev_txe_mouse: x1 = d.y * 65536 + d.x; x2 = source; break;
    case ev_txe_keypress:
        x1 = d.y + (d.shift ? 256 : 0) + (d.control ? 512 : 0);
        x2 = selection ? -source : source;
        break;
    case ev_selection: x1 = d.x; x2 = d.y; break;
    default:
        if (is_scroll_code(code)) {
            // The position recorded for the bar when the event came.
            if (source != -1 && source != -2 && (source < 101 || source > 10000))
                debug_log("Internal error: unable to get scrollbar position from event.");
            x1 = d.thumb;
            x2 = source;
        }
        break;
    }
    out.name = name;
    out.window = window;
    out.x1 = x1;
    out.x2 = x2;
}

}  // namespace

event_delivery event_bif(int32_t wait) {
    event_delivery out;
    // Switching works in either mode and leaves touched false, so the program's outputs keep their
    // values.
    if (wait == -1) {
        event_mode_set(!event_mode());
        return out;
    }
    if (!event_mode()) return out;
    out.touched = true;

    // From inside a toolkit callback (a burst during scroll-bar tracking)
    // only what the program can follow there is delivered.
    if (vm.burst_running && wait > 0) {
        // Setting the handle to -1 after destroying the timer keeps it from being destroyed a
        // second time.
        if (windows.timers.event_wait >= 0) {
            xp_timer_destroy(windows.timers.event_wait);
            windows.timers.event_wait = -1;
        }
        // Only the oldest record is considered. If it is of another sort it stays queued, and a
        // refresh behind it waits too.
        if (event_queue.head) {
            int32_t code = vm_rds32(event_queue.head + r_code);
            if (code == ev_refresh || is_scroll_code(code)) deliver_oldest(out);
        }
        return out;
    }

    if (!event_queue.head) {
        // A wait below 1 makes this a plain poll. Otherwise the product is formed in 64 bits,
        // since a wait of 3000000 times 1000 would not fit in 32.
        if (wait < 1 || vm.burst_running) return out;
        // Wait for an event or the timer; the waiting call delivers
        // nothing, the next one does.
        window_wait(int64_t(wait) * 1000, [] { return event_queue.head != 0; });
        return out;
    }
    deliver_oldest(out);
    return out;
}
