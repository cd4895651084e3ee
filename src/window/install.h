// What the window layer lends the interpreter: the event pumps
// (interp_hook.pump_events, .pump_events_at_yield). Start-up calls this once
// at start and again after every runtime_reset.
#pragma once

void window_install();
