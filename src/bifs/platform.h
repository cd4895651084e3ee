// The platform-family probe: which family of the original platform this
// run-time stands in for. The family chooses how pipes work (genuine named
// pipes or the two-file emulation) and how tones are produced.
#pragma once

enum class platform_family {
    nt,        // genuine named pipes, the system's tone service
    consumer,  // no named pipes; tones from the PC speaker
    minimal,   // no named pipes; waits pump instead of sleeping
};

// The family, probed once and then kept for the run. Linux offers what the
// NT family offers (Unix domain sockets stand in for its named pipes), so
// the probe reports nt.
platform_family platform_family_probe();

// Forgets the probe's answer (tests, runtime_reset).
void platform_reset();
