// Blocking for window events: the waits of native bifs (the pause, program
// execution) sleep here instead of spinning on the pump.
#pragma once

// Processes pending window events; when there are none, sleeps until one
// arrives or `ms` milliseconds have passed, and processes what came. Then
// rethrows an exception a callback raised meanwhile (as xp_pump_events).
void xp_wait_events(int ms);
