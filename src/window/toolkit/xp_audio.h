// Sound output: 16-bit signed mono samples at xp_audio_rate a second,
// through Qt Multimedia's audio output (PulseAudio or PipeWire's Pulse
// service). Where no sound server answers there is no stream, and the
// caller keeps the time itself (silence of the right length).
//
// xp_audio_available is asked on the interpreter thread (it starts the
// application and the media back end there); a stream is opened, written
// and closed on one other thread, the sound player, and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int xp_audio_rate = 48000;

// Whether a sound output device exists; asked of the system once per process.
bool xp_audio_available();

struct xp_audio_stream;

// A stream on the default output device, nullptr when there is none or it
// cannot be opened. It holds about a twentieth of a second of samples.
xp_audio_stream* xp_audio_open();
// Queues as many of the n samples as the device has room for now and
// returns that count (0 when it is full); -1 when the stream has failed
// (the sound server went away).
long xp_audio_write(xp_audio_stream* s, const int16_t* samples, size_t n);
// How many samples the device could take now (0 when it failed).
size_t xp_audio_room(xp_audio_stream* s);
// Lets what is queued play out (at most a fifth of a second), then closes
// the stream. nullptr does nothing.
void xp_audio_close(xp_audio_stream* s);
