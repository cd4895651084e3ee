// Sound output: 16-bit signed mono samples at xp_audio_rate a second,
// through Qt Multimedia's audio output (PulseAudio or PipeWire's Pulse
// service). Where no sound server answers there is no stream, and the
// caller keeps the time itself (silence of the right length).
//
// A stream is opened and closed on the interpreter thread, where its Qt
// objects live and are fed (from the event pump, every few milliseconds);
// the sound player writes samples into it from its own thread, which
// touches no Qt object: xp_audio_room, xp_audio_write and xp_audio_finish
// are the operations for that thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int xp_audio_rate = 48000;

// Whether a sound output device exists; asked of the system once per process.
bool xp_audio_available();

struct xp_audio_stream;

// A stream on the default output device, nullptr when there is none or it
// cannot be opened. Between notes (nothing written) it plays silence.
xp_audio_stream* xp_audio_open();
// Player thread: queues as many of the n samples as there is room for now
// (a twentieth of a second in all) and returns that count (0 when full);
// -1 when the stream has failed (the sound server went away).
long xp_audio_write(xp_audio_stream* s, const int16_t* samples, size_t n);
// Player thread: how many samples would be taken now (0 when it failed).
size_t xp_audio_room(xp_audio_stream* s);
// Player thread: nothing more comes; the stream stops once what is queued
// has played.
void xp_audio_finish(xp_audio_stream* s);
// Interpreter thread: one round of feeding the device, for a caller that
// waits for the player without pumping events.
void xp_audio_pump(xp_audio_stream* s);
// Interpreter thread, once the player is done with the stream: lets what is
// queued play out (a fifth of a second at most), then closes it. nullptr
// does nothing.
void xp_audio_close(xp_audio_stream* s);
