// Sound (bif 42): note lists played one note after another on a player
// thread of their own, as square waves through the toolkit's audio output,
// or as silence of the same length where there is no sound server.
//
// A note list, big-endian 16-bit words:
//     0       play position p: byte offset of the next record, from offset 2
//     2 + 4k  note k's frequency in hertz (0: a rest)
//     4 + 4k  note k's duration in milliseconds
// Only records that lie wholly inside the list play; the player writes the
// position back into bytes 0-1 after each note.
//
// The generator is a pure function of the note (sound_render), so what the
// player sends to the device can be checked without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct sound_note {
    uint32_t freq;  // hertz, 0 for a rest
    uint32_t ms;    // duration
};

// Frequencies that sound; any other (0 included) is a rest of its duration.
// 37 Hz is the lowest tone the NT family's tone service produces; above 20000 Hz no
// one hears a tone, and a square wave at 48000 samples a second would
// only alias.
constexpr uint32_t sound_low_hz = 37;
constexpr uint32_t sound_high_hz = 20000;
// The square wave's level (a quarter of full scale: square waves are loud),
// and the length of each tone's rise and fall in samples (1 ms), so that no
// tone starts or ends on a click.
constexpr int16_t sound_level = 8192;
constexpr uint32_t sound_ramp = 48;

inline bool sound_audible(uint32_t freq) { return freq >= sound_low_hz && freq <= sound_high_hz; }

// The play position in bytes 0-1 (0 for a list of fewer than 2 bytes).
uint32_t note_list_position(const uint8_t* list, size_t n);
// The records from the play position on that lie wholly inside the list.
std::vector<sound_note> note_list_notes(const uint8_t* list, size_t n);

// Samples a note of `ms` milliseconds lasts at `rate` samples a second.
size_t sound_note_samples(uint32_t ms, int rate);

// One note's samples, produced piece by piece.
struct sound_tone {
    uint32_t freq = 0;
    int rate = 0;
    size_t total = 0;   // samples the note lasts
    size_t pos = 0;     // samples produced so far
    size_t fade_at = 0; // a stop: the fall starts here and ends sound_ramp later
    sound_tone(uint32_t f, uint32_t ms, int r)
        : freq(f), rate(r), total(sound_note_samples(ms, r)), fade_at(total) {}
    bool done() const { return pos >= total; }
    // The next samples, at most n; returns how many were written.
    size_t render(int16_t* out, size_t n);
    // Ends the tone early with its fall, from the next sample on.
    void fade_out();
};

// The whole list, from its play position on, as samples at `rate` (mono,
// 16-bit): what the player sends to the device, rests included.
std::vector<int16_t> sound_pcm(const uint8_t* list, size_t n, int rate);

// Stops the player: the thread (if one runs) ends within a few
// milliseconds, its tone fading out, and is joined; the list the program
// handed over is let go. END and every new play request call it.
void sound_stop();
// The same without touching VM memory (the program's list is forgotten,
// not released): the process end, and before the VM memory is reset.
void sound_reset();
// Whether a player thread is running now (tests).
bool sound_playing();
