// Sound (bif 42) and the player thread; see sound.h.
//
// The player thread shares with the interpreter only what the program
// handed over: a copy of the notes is its own, and the program's list
// block is held (its count raised, on the interpreter thread) for as long
// as the player may write the position into its first two bytes. So the
// block can be neither freed nor changed in place meanwhile: a program
// that changes its list gets a copy, as with any shared string. A list
// inside the image (a literal) is played but never written.
//
// Stopping is cooperative and quick: the player waits on a condition
// variable and feeds the device in slices of a few milliseconds, so a stop
// request is seen at once; the tone then fades out over a millisecond and
// what is queued (a twentieth of a second at most) plays out before the
// stream closes.
#include "bifs/sound.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/process.h"
#include "bifs/args.h"
#include "bifs/bifs.h"
#include "bifs/platform.h"
#include "vm/interp.h"
#include "vm/operands.h"
#include "vm/state.h"
#include "vm/values/string.h"
#include "window/toolkit/xp_audio.h"

namespace {

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// What one player runs: its notes, where their position goes, and whether
// a device is there to sound them.
struct player_job {
    std::vector<sound_note> notes;
    uint32_t position = 0;        // of the first note
    uint8_t* position_bytes = nullptr;  // the program's bytes 0-1, or none
    xp_audio_stream* stream = nullptr;  // the device, or none: the clock alone
};

struct sound_state {
    std::thread player;
    std::mutex lock;
    std::condition_variable wake;
    bool stop_requested = false;       // guarded by lock
    std::atomic<bool> running{false};  // the player thread has not finished
    vmaddr held = 0;                   // the program's list block, while held
    xp_audio_stream* stream = nullptr; // the player's stream, closed after it
    // A thread still running when the process ends (a path that skipped
    // the teardown) must not abort the exit.
    ~sound_state() {
        if (player.joinable()) player.detach();
    }
};
sound_state sound;

void write_position(const player_job& job, uint32_t p) {
    if (!job.position_bytes) return;
    // The interpreter may read these bytes meanwhile; each is written whole.
    std::atomic_ref<uint8_t>(job.position_bytes[0]).store(uint8_t(p >> 8), std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(job.position_bytes[1]).store(uint8_t(p), std::memory_order_relaxed);
}

// Waits until `t` or a stop request; true when stopped.
bool wait_until(std::chrono::steady_clock::time_point t) {
    std::unique_lock<std::mutex> g(sound.lock);
    return sound.wake.wait_until(g, t, [] { return sound.stop_requested; });
}

bool stop_seen() {
    std::lock_guard<std::mutex> g(sound.lock);
    return sound.stop_requested;
}

// Sends one tone to the device as it takes it; false when a stop came (the
// tone has faded out then). A device that fails, or stalls, leaves `out`
// empty and the rest to the clock.
bool feed_tone(xp_audio_stream*& out, sound_tone& tone) {
    using namespace std::chrono;
    int16_t slice[240];  // 5 ms
    bool stopping = false;
    auto last_taken = steady_clock::now();
    while (!tone.done()) {
        if (!stopping && stop_seen()) {
            tone.fade_out();
            stopping = true;
        }
        size_t room = xp_audio_room(out);
        if (room == 0) {
            // A slow device sets the pace; one that takes nothing for long
            // (or, after a stop, for a moment) is left to the clock.
            const auto patience = stopping ? milliseconds(100) : milliseconds(2000);
            if (xp_audio_write(out, slice, 0) < 0 || steady_clock::now() - last_taken > patience) {
                out = nullptr;
                return !stopping;
            }
            std::this_thread::sleep_for(milliseconds(2));
            continue;
        }
        size_t n = tone.render(slice, std::min(room, std::size(slice)));
        if (xp_audio_write(out, slice, n) < 0) {
            out = nullptr;
            return !stopping;
        }
        last_taken = steady_clock::now();
    }
    return !stopping;
}

// The player: each note for its duration, the position written after it.
// The clock paces it in both cases, so a list takes as long with a device
// as without one.
void play(player_job job) {
    using clock = std::chrono::steady_clock;
    xp_audio_stream* out = job.stream;
    auto t = clock::now();
    uint32_t p = job.position;
    for (const sound_note& note : job.notes) {
        t += std::chrono::milliseconds(note.ms);
        if (out && sound_audible(note.freq)) {
            sound_tone tone(note.freq, note.ms, xp_audio_rate);
            if (!feed_tone(out, tone)) break;
        }
        if (wait_until(t)) break;
        p += 4;
        write_position(job, p);
    }
    xp_audio_finish(out);
}

// Waits of the minimal family pump window events instead of sleeping.
void play_pumping(const player_job& job) {
    using namespace std::chrono;
    uint32_t p = job.position;
    for (const sound_note& note : job.notes) {
        auto end = steady_clock::now() + milliseconds(note.ms);
        while (steady_clock::now() < end) {
            pump_messages();
            std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(5), end - steady_clock::now()));
        }
        p += 4;
        write_position(job, p);
    }
}

void end_player() {
    if (sound.player.joinable()) {
        {
            std::lock_guard<std::mutex> g(sound.lock);
            sound.stop_requested = true;
        }
        sound.wake.notify_all();
        // The player's fade goes out through the stream, which is fed here
        // while the player finishes (this thread pumps no events meanwhile).
        while (sound.running) {
            xp_audio_pump(sound.stream);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sound.player.join();
    }
    xp_audio_close(sound.stream);
    sound.stream = nullptr;
    sound.stop_requested = false;
    sound.running = false;
}

bool inside_image(vmaddr block) {
    return vm.image != 0 && block >= vm.image && block - vm.image < vm.image_len;
}

}  // namespace

uint32_t note_list_position(const uint8_t* list, size_t n) { return n >= 2 ? be16(list) : 0; }

std::vector<sound_note> note_list_notes(const uint8_t* list, size_t n) {
    std::vector<sound_note> notes;
    for (size_t at = 2 + size_t(note_list_position(list, n)); at + 4 <= n; at += 4)
        notes.push_back({be16(list + at), be16(list + at + 2)});
    return notes;
}

size_t sound_note_samples(uint32_t ms, int rate) { return (size_t(ms) * size_t(rate) + 500) / 1000; }

size_t sound_tone::render(int16_t* out, size_t n) {
    size_t k = 0;
    for (; k < n && pos < total; k++, pos++) {
        if (!sound_audible(freq)) {
            out[k] = 0;
            continue;
        }
        // Half periods counted exactly, so the zero crossings fall where
        // the frequency puts them however long the note is.
        const bool high = (2 * uint64_t(freq) * pos / uint64_t(rate)) % 2 == 0;
        uint64_t env = std::min<uint64_t>({sound_ramp, pos + 1, total - pos});
        if (fade_at < total) env = std::min<uint64_t>(env, total - pos);
        const int32_t v = int32_t(int64_t(sound_level) * int64_t(env) / int64_t(sound_ramp));
        out[k] = int16_t(high ? v : -v);
    }
    return k;
}

void sound_tone::fade_out() {
    fade_at = pos;
    total = std::min(total, pos + sound_ramp);
}

std::vector<int16_t> sound_pcm(const uint8_t* list, size_t n, int rate) {
    std::vector<int16_t> pcm;
    for (const sound_note& note : note_list_notes(list, n)) {
        sound_tone tone(note.freq, note.ms, rate);
        size_t at = pcm.size();
        pcm.resize(at + tone.total);
        tone.render(pcm.data() + at, tone.total);
    }
    return pcm;
}

void sound_stop() {
    end_player();
    if (sound.held) {
        string_release(sound.held);
        sound.held = 0;
    }
}

void sound_reset() {
    end_player();
    sound.held = 0;
}

bool sound_playing() { return sound.running; }

// note list: length 2 or less stops the sound; otherwise the list plays, on
// the player thread (the bif returns at once) when it holds a whole note.
void bif_play_sound() {
    vmaddr cell = string_operand();
    vmaddr block = cell_block(cell);
    const str_bytes list = string_bytes(block);
    const size_t len = list.n;
    const uint8_t* bytes = list.p;
    // A new list, or none, ends the one that plays (only one plays at a time).
    sound_stop();
    if (len <= 2) return;
    player_job job;
    job.notes = note_list_notes(bytes, len);
    job.position = note_list_position(bytes, len);
    if (!inside_image(block) && block != empty_string) {
        string_retain(block);
        sound.held = block;
        job.position_bytes = const_cast<uint8_t*>(bytes);
    }
    if (len < 6 || job.notes.empty()) return;  // nothing fits: done at once
    if (platform_family_probe() == platform_family::minimal) {
        play_pumping(job);
        return;
    }
    // The stream is the interpreter thread's (its Qt objects live here);
    // the player only writes samples into it.
    job.stream = sound.stream = xp_audio_open();
    sound.running = true;
    try {
        sound.player = std::thread([j = std::move(job)]() mutable {
            play(std::move(j));
            sound.running = false;
        });
    } catch (const std::system_error&) {
        sound.running = false;
        debug_log("sound: no player thread could be started; the notes are not played");
    }
}
