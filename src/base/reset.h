// The reset registry: state that must return to its start value when an
// image is linked (at start-up and at image replacement) registers a reset
// function here, so linking runs them without knowing whose they are.
//
// Registration belongs in a layer's install function (bifs_install, ...),
// which start-up calls; registering the same function again is a no-op, so
// installing twice is harmless.
#pragma once

using reset_fn = void (*)();

void register_link_reset(reset_fn fn);
// Runs every registered link reset, in the order they were registered.
void run_link_resets();
