#include "window/install.h"

#include "vm/interp.h"
#include "window/print.h"
#include "window/toolkit/xp.h"
#include "window/window.h"

void window_install() {
    interp_hook.pump_events = xp_pump_events;
    interp_hook.pump_events_at_yield = xp_pump_events_at_yield;
    interp_hook.close_windows = window_close_all;
    xp_set_quit_handler(window_quit_message);
    print_install();
}
