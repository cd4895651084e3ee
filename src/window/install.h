// What the window layer lends the interpreter: the event pumps
// (interp_hook.pump_events, .pump_events_at_yield), END's closing of the
// windows (.close_windows), and the toolkit's quit messages, which end the
// process with their exit code wherever the pump runs. Start-up calls this once
// at start and again after every runtime_reset.
#pragma once

void window_install();
