// Running B-code programs with the default window, as a bound program runs
// them: the window layer's hooks installed, the hidden default window made
// before linking, the event queue empty.
//
// Programs reach the test through two bifs the run installs:
//   bif 500(k)      runs step k of the test (inject events, look at state)
//   bif 501()       what window method 99 does at the end of a handler the
//                   run-time started: the saved window becomes current
//                   again and the pump-enabled switch is popped
// Steps run on the interpreter thread between instructions, where a bif
// runs; they may pump.
#pragma once

#include <functional>
#include <map>

#include "harness.h"
#include "objects/events.h"
#include "objects/objects.h"
#include "vm/interp.h"
#include "vm/operands.h"
#include "vm/state.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "window/toolkit/xp_wait.h"
#include "window/install.h"
#include "window/window.h"

inline std::map<int, std::function<void()>>& window_test_steps() {
    static std::map<int, std::function<void()>> steps;
    return steps;
}

inline void window_test_step_bif() {
    int32_t k = read_int_operand();
    auto& steps = window_test_steps();
    if (auto it = steps.find(k); it != steps.end()) it->second();
}

inline void window_test_end_handler_bif() {
    windows.current = windows.saved;
    pump_enabled_pop();
}

// The default window's toolkit handle.
inline xp_id win0() { return windows.win[0].tk_window; }

// The application callback of these tests: the quit request as start-up
// hands it to the window code. xp_app_create makes the task window once;
// the reset before every test drops the callback, so each run names it
// again for the requests the test interface makes.
inline long window_test_app_event(const xp_event& ev) {
    if (ev.kind == xp_e_quit) window_quit_request(ev);
    return 0;
}

inline void window_test_app() {
    static bool made = false;
    if (made) {
        xp_app_set_callback(window_test_app_event);
        return;
    }
    made = true;
    xp_app_desc desc;
    desc.task_title = "window tests";
    xp_app_create(0, nullptr, 0, window_test_app_event, desc);
}

// Options for a run with the default window; `steps` are the bodies of
// bif 500(k). `before` runs after the window exists and before linking.
inline run_options window_options(std::map<int, std::function<void()>> steps = {},
                                  std::function<void()> before = {}) {
    window_test_steps() = std::move(steps);
    run_options o;
    o.bifs = {{500, window_test_step_bif}, {501, window_test_end_handler_bif}};
    window_test_app();
    o.before_link = [before] {
        window_reset();
        event_queue_reset();
        window_install();
        events_install();
        window_create_default();
        event_queue_flush();
        if (before) before();
    };
    return o;
}

// After a run: whatever the program left open is closed, so the next test
// starts with no window of this one.
inline void window_cleanup() {
    for (int n = window_table_size - 1; n >= 0; n--)
        if (windows.win[n].tk_window > 0 && xp_win_valid(windows.win[n].tk_window)) {
            windows.closing = true;
            xp_vobj_destroy(windows.win[n].tk_window);
        }
    xp_pump_events();
    window_reset();
    event_queue_reset();
}

// Before linking a run against the Object interface: the window layer,
// the event queue and the object tables fresh and installed, the hidden
// default window made, no event waiting.
inline void objects_before_link() {
    window_reset();
    event_queue_reset();
    objects_reset();
    window_install();
    events_install();
    objects_install();
    window_create_default();
    event_queue_flush();
}

// bif 303(attributes, values$, values) as a program's hook: CREATE's
// operands for a window (no attributes, no strings, values(1) = 1, the
// kind), each array replaced by a new one.
inline void window_kind_operands() {
    vmaddr attrs = string_array_operand();
    vmaddr strs = string_array_operand();
    vmaddr nums = number_array_operand();
    const int32_t none[2] = {1, 0};
    for (vmaddr holder : {attrs, strs}) {
        vmaddr a = array_new(array_strings, 1, none, 0x7FFFFFFF);
        array_free(vm_rd32(holder));
        vm_wr32(holder, a);
    }
    const int32_t one[2] = {1, 1};
    vmaddr v = array_new(array_numbers, 1, one, 0);
    set_integer(array_elements(v), 1);
    array_free(vm_rd32(nums));
    vm_wr32(nums, v);
}

// Pumps until `done` or about a second has passed (events posted by the
// test interface arrive at the next pump; a few rounds cover Qt's own
// follow-up events).
inline void pump_until(const std::function<bool()>& done, int rounds = 200) {
    for (int i = 0; i < rounds && !done(); i++) {
        pump_messages();
        if (!done()) xp_wait_events(5);
    }
}
