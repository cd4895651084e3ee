// Sound (bif 42): the square-wave generator's samples for note lists,
// checked by counting zero crossings and samples (no sound server needed),
// and the player thread driven by B-code programs: it runs beside the
// program, writes the play position back, and stops on a short list, a new
// list, END and the process end, leaving no thread behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bifs/sound.h"
#include "harness.h"
#include "startup_support.h"
#include "toolkit_support.h"
#include "vm/operands.h"
#include "vm/values/string.h"
#include "base/process.h"
#include "window/toolkit/xp_audio.h"
#include "window/toolkit/xp_modules.h"

namespace {

constexpr int rate = xp_audio_rate;

// A note list: the play position, then (frequency, duration) records.
std::vector<uint8_t> note_list(const std::vector<sound_note>& notes, uint32_t position = 0) {
    std::vector<uint8_t> b{uint8_t(position >> 8), uint8_t(position)};
    for (const sound_note& n : notes) {
        b.push_back(uint8_t(n.freq >> 8));
        b.push_back(uint8_t(n.freq));
        b.push_back(uint8_t(n.ms >> 8));
        b.push_back(uint8_t(n.ms));
    }
    return b;
}

// Sign changes in samples [from, to), zeros skipped.
size_t crossings(const std::vector<int16_t>& pcm, size_t from, size_t to) {
    size_t n = 0;
    int last = 0;
    for (size_t i = from; i < to; i++) {
        int s = pcm[i] > 0 ? 1 : pcm[i] < 0 ? -1 : 0;
        if (s != 0 && last != 0 && s != last) n++;
        if (s != 0) last = s;
    }
    return n;
}

double measured_hz(const std::vector<int16_t>& pcm, size_t from, size_t to) {
    return double(crossings(pcm, from, to)) / 2.0 / (double(to - from) / rate);
}

TEST(SoundGenerator, EachNoteHasItsFrequencyAndLength) {
    // One list of every kind of note: tones across the range, a rest, and
    // frequencies outside it, which keep their time as silence.
    const std::vector<sound_note> notes = {
        {440, 500}, {37, 300}, {1000, 100}, {20000, 50}, {0, 500}, {36, 120},
        {20001, 80}, {65535, 40}, {523, 0}, {262, 7}, {8000, 1000},
    };
    const std::vector<uint8_t> list = note_list(notes);
    const std::vector<int16_t> pcm = sound_pcm(list.data(), list.size(), rate);
    size_t at = 0;
    for (const sound_note& n : notes) {
        const size_t len = sound_note_samples(n.ms, rate);
        ASSERT_LE(at + len, pcm.size());
        const double ms = double(len) * 1000.0 / rate;
        EXPECT_NEAR(ms, double(n.ms), 5.0) << n.freq << " Hz";
        if (sound_audible(n.freq) && n.ms >= 50) {
            EXPECT_NEAR(measured_hz(pcm, at, at + len), double(n.freq), n.freq * 0.01 + 2.0)
                << n.freq << " Hz for " << n.ms << " ms";
        } else if (!sound_audible(n.freq)) {
            for (size_t i = at; i < at + len; i++) ASSERT_EQ(pcm[i], 0) << n.freq << " Hz is silence";
        }
        at += len;
    }
    EXPECT_EQ(at, pcm.size()) << "nothing between or after the notes";
}

TEST(SoundGenerator, TonesRiseAndFallWithoutAClick) {
    const std::vector<uint8_t> list = note_list({{100, 200}});
    const std::vector<int16_t> pcm = sound_pcm(list.data(), list.size(), rate);
    ASSERT_EQ(pcm.size(), size_t(rate / 5));
    EXPECT_LT(std::abs(pcm.front()), sound_level / 16) << "starts near silence";
    EXPECT_LT(std::abs(pcm.back()), sound_level / 16) << "ends near silence";
    EXPECT_EQ(std::abs(pcm[pcm.size() / 2]), sound_level) << "a square wave at full level in between";
    for (size_t i = 1; i < sound_ramp; i++) EXPECT_GE(std::abs(pcm[i]), std::abs(pcm[i - 1]));

    // A stop in the middle: the tone fades out over the ramp and ends.
    sound_tone tone(100, 200, rate);
    std::vector<int16_t> part(1000);
    ASSERT_EQ(tone.render(part.data(), part.size()), part.size());
    tone.fade_out();
    std::vector<int16_t> tail(10000);
    const size_t n = tone.render(tail.data(), tail.size());
    EXPECT_EQ(n, size_t(sound_ramp));
    EXPECT_TRUE(tone.done());
    for (size_t i = 1; i < n; i++) EXPECT_LE(std::abs(tail[i]), std::abs(tail[i - 1]));
    EXPECT_LT(std::abs(tail[n - 1]), sound_level / 16);
}

TEST(SoundGenerator, ListsOfEveryShape) {
    struct row {
        const char* what;
        std::vector<uint8_t> list;
        std::vector<sound_note> notes;
    };
    std::vector<uint8_t> partial = note_list({{440, 10}, {880, 20}});
    partial.insert(partial.end(), {0x01, 0xB8, 0x00});  // three bytes of a third record
    std::vector<uint8_t> odd = note_list({{0x0102, 0x0304}, {0x0506, 0x0708}}, 2);
    const std::vector<row> rows = {
        {"empty", {}, {}},
        {"one byte", {0x00}, {}},
        {"position only", {0x00, 0x00}, {}},
        {"five bytes", {0x00, 0x00, 0x01, 0xB8, 0x00}, {}},
        {"one note", note_list({{440, 250}}), {{440, 250}}},
        {"an incomplete record at the end is ignored", partial, {{440, 10}, {880, 20}}},
        {"the position skips notes played already", note_list({{1, 2}, {3, 4}, {5, 6}}, 4), {{3, 4}, {5, 6}}},
        {"a position inside a record reads from there", odd, {{0x0304, 0x0506}}},
        {"a position at the end", note_list({{1, 2}}, 4), {}},
        {"a position past the end", note_list({{1, 2}}, 0xFFFF), {}},
        {"the largest numbers", note_list({{65535, 65535}}), {{65535, 65535}}},
    };
    for (const row& r : rows) {
        std::vector<sound_note> got = note_list_notes(r.list.data(), r.list.size());
        ASSERT_EQ(got.size(), r.notes.size()) << r.what;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].freq, r.notes[i].freq) << r.what;
            EXPECT_EQ(got[i].ms, r.notes[i].ms) << r.what;
        }
    }
}

TEST(SoundGenerator, AHundredThousandNotes) {
    std::vector<sound_note> notes;
    for (uint32_t i = 0; i < 100000; i++) notes.push_back({i % 3 == 0 ? 0u : 200 + i % 1000, 1});
    const std::vector<uint8_t> list = note_list(notes);
    EXPECT_EQ(note_list_notes(list.data(), list.size()).size(), 100000u);
    const std::vector<int16_t> pcm = sound_pcm(list.data(), list.size(), rate);
    EXPECT_EQ(pcm.size(), 100000u * sound_note_samples(1, rate)) << "100 s of samples, a millisecond each";
}

// --- the player ----------------------------------------------------------------

struct probe {
    bool playing;
    uint32_t position;  // bytes 0-1 of the list operand
};
std::vector<probe> probes;

// bif 500(list): what the player is doing now.
void probe_bif() {
    vmaddr cell = string_operand();
    vmaddr b = cell_block(cell);
    uint32_t p = str_len(b) >= 2 ? uint32_t(string_byte_at(b, 0)) << 8 | string_byte_at(b, 1) : 0;
    probes.push_back({sound_playing(), p});
}

// The threads of the process. The media back end is asked first: where a
// sound server answers, it keeps a thread of its own for the process.
size_t threads_now() {
    xp_audio_available();
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory();
    return n;
}

// A program with string variables a and b holding the lists (built at run
// time, so they are blocks of the program's own, not literals).
run_result run_player(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const std::string& body) {
    probes.clear();
    run_options o;
    o.bifs = {{500, probe_bif}};
    auto half = [](const std::vector<uint8_t>& l) {
        return asm_string_literal(std::vector<uint8_t>(l.begin(), l.begin() + std::min<size_t>(l.size(), 1))) +
               ", " + asm_string_literal(std::vector<uint8_t>(l.begin() + std::min<size_t>(l.size(), 1), l.end()));
    };
    return run_program(main_program("str a, b", "cat " + half(a) + ", a\n cat " + half(b) + ", b\n" + body), o);
}

TEST(SoundPlayer, PlaysBesideTheProgramAndWritesThePosition) {
    const size_t before = threads_now();
    auto r = run_player(note_list({{440, 150}, {0, 60}, {880, 90}}), {}, R"(
        bif 42(a)
        bif 500(a)
        bif 248(0.2)
        bif 500(a)
        bif 248(0.8)
        bif 500(a)
    )");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    ASSERT_EQ(probes.size(), 3u);
    EXPECT_TRUE(probes[0].playing) << "the bif returns while the first note sounds";
    EXPECT_EQ(probes[0].position, 0u);
    // Without a sound server the notes are silence of their length, not
    // nothing: 0.2 s on, the 0.3 s list is still going.
    EXPECT_TRUE(probes[1].playing);
    EXPECT_LT(probes[1].position, 12u);
    EXPECT_FALSE(probes[2].playing) << "the thread ends by itself after the list";
    EXPECT_EQ(probes[2].position, 12u) << "4n for n notes";
    EXPECT_EQ(r.str("a").size(), 14u);
    EXPECT_EQ(threads_now(), before);
}

TEST(SoundPlayer, ShortListsAndNewListsStopTheOneThatPlays) {
    const std::vector<uint8_t> longer = note_list({{440, 20000}, {660, 20000}});
    const std::vector<uint8_t> quick = note_list({{523, 20}, {0, 20}, {659, 20}});
    struct row {
        const char* what;
        std::vector<uint8_t> second;
        uint32_t second_after;  // its position after a while
    };
    const std::vector<row> rows = {
        {"the empty string", {}, 0},
        {"a two-byte list", {0x00, 0x00}, 0},
        {"a five-byte list", {0x00, 0x00, 0x01, 0xB8, 0x00}, 0},
        {"another list, which then plays", quick, 12},
    };
    for (const row& c : rows) {
        const size_t before = threads_now();
        auto r = run_player(longer, c.second, R"(
            bif 42(a)
            bif 248(0.05)
            bif 42(b)
            bif 500(a)
            bif 248(0.5)
            bif 500(a)
            bif 500(b)
        )");
        ASSERT_EQ(r.end_text(), "program_exit(0)") << c.what << r.err;
        ASSERT_EQ(probes.size(), 3u);
        EXPECT_EQ(probes[0].position, 0u) << c.what << ": the first note was cut short";
        EXPECT_EQ(probes[1].position, 0u) << c.what << ": and nothing more of it played";
        EXPECT_FALSE(probes[1].playing) << c.what;
        EXPECT_EQ(probes[2].position, c.second_after) << c.what;
        EXPECT_EQ(threads_now(), before) << c.what;
    }
}

TEST(SoundPlayer, EndStopsTheListAtOnce) {
    // A list that would sound for days: the largest frequency and duration,
    // and a hundred thousand notes.
    std::vector<sound_note> notes(100000, sound_note{65535, 65535});
    notes[0] = {440, 65535};
    const size_t before = threads_now();
    auto r = run_player(note_list(notes), {}, "bif 42(a)\n bif 500(a)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_TRUE(probes[0].playing);
    EXPECT_FALSE(sound_playing()) << "END step 1 stops the player";
    EXPECT_EQ(threads_now(), before) << "and the thread is gone";
}

TEST(SoundPlayer, AHundredThousandNotesPlayToTheEnd) {
    // Zero-length notes play at once; the position wraps at 16 bits as two
    // bytes must (400000 = 0x61A80).
    std::vector<sound_note> notes(100000, sound_note{440, 0});
    auto r = run_player(note_list(notes), {}, "bif 42(a)\n bif 248(1)\n bif 500(a)");
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_FALSE(probes[0].playing);
    EXPECT_EQ(probes[0].position, 400000u & 0xFFFF);
}

TEST(SoundPlayer, ALiteralListPlaysButIsNotWritten) {
    probes.clear();
    run_options o;
    o.bifs = {{500, probe_bif}};
    const std::string l = asm_string_literal(note_list({{440, 10}, {550, 10}}));
    auto r = run_program(main_program("", "bif 42(" + l + ")\n bif 248(0.3)\n bif 500(" + l + ")"), o);
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_FALSE(probes[0].playing);
    EXPECT_EQ(probes[0].position, 0u) << "the image's constants stay as they are";
}

// A bound program that ends while a long list plays, in the three ways a
// run ends: END, an error nobody handles (a fatal stop), and the exit bif.
TEST(SoundPlayer, TheProcessEndsWhileAListPlays) {
    struct row {
        const char* what;
        const char* ending;
        int code;
    };
    const std::vector<row> rows = {
        {"END", "end 0", 0},
        {"a fatal stop", "div 1, 0, x", 1},
        {"the end bif", "bif 114(0)", 0},
    };
    const std::string list = asm_string_literal(note_list({{440, 60000}, {660, 60000}}));
    for (const row& c : rows) {
        startup_test::temp_dir dir;
        std::string text = main_program("num x\n str a", "cat " + list + ", \"\", a\n bif 42(a)\n" + c.ending);
        std::string prog = startup_test::make_program(dir, "player", assemble_ok(text));
        pid_t pid = toolkit_test::spawn({prog}, toolkit_test::environment({{"QT_QPA_PLATFORM", "offscreen"}},
                                                                        {"DISPLAY", "WAYLAND_DISPLAY"}),
                                        "", dir / "err");
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_TRUE(toolkit_test::poke_until_exit(pid, 150, status, [] {}))
            << c.what << ": the run did not end\n" << startup_test::read_text(dir / "err");
        ASSERT_TRUE(WIFEXITED(status)) << c.what << ": signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.what << startup_test::read_text(dir / "err");
    }
}

// --- the sound module -------------------------------------------------------

// The lines of the debug log that speak of sound.
std::vector<std::string> sound_log_lines(const std::string& log) {
    std::vector<std::string> out;
    size_t b = 0;
    while (b < log.size()) {
        size_t e = log.find('\n', b);
        if (e == std::string::npos) e = log.size();
        if (log.compare(b, 7, "sound: ") == 0) out.push_back(log.substr(b, e - b));
        b = e + 1;
    }
    return out;
}

// Without the sound module (Qt Multimedia not loadable) a list is silence
// of its length, as without a sound server, and the debug log says once why.
TEST(SoundModule, AMissingModuleIsSilenceOfTheListsLengthAndOneLogLine) {
    startup_test::temp_dir dir;
    startup_test::write_bytes(dir / "debug", {});
    debug_log_setup(dir / "prog");
    xp_test_hide_module("yb-audio.so");
    EXPECT_FALSE(xp_audio_available());
    EXPECT_EQ(xp_audio_open(), nullptr);
    auto r = run_player(note_list({{440, 150}, {0, 150}}), {}, R"(
        bif 42(a)
        bif 248(0.15)
        bif 500(a)
        bif 248(0.6)
        bif 500(a)
    )");
    debug_log_disable();
    ASSERT_EQ(r.end_text(), "program_exit(0)") << r.err;
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_TRUE(probes[0].playing) << "the notes take their time without the module";
    EXPECT_FALSE(probes[1].playing);
    EXPECT_EQ(probes[1].position, 8u);
    EXPECT_EQ(sound_log_lines(startup_test::read_text(dir / "debug")),
              std::vector<std::string>{"sound: the sound module yb-audio.so is not loaded (hidden by the test); "
                                       "notes are kept as silence"});
}

// The module is found beside the executable (the test program's build
// folder): what the log says is then the sound server's answer, never that
// the module is missing.
TEST(SoundModule, TheModuleBesideTheExecutableIsLoaded) {
    startup_test::temp_dir dir;
    startup_test::write_bytes(dir / "debug", {});
    debug_log_setup(dir / "prog");
    const bool device = xp_audio_available();
    debug_log_disable();
    for (const std::string& line : sound_log_lines(startup_test::read_text(dir / "debug")))
        EXPECT_EQ(line.find("not loaded"), std::string::npos) << line;
    std::string maps = startup_test::read_text("/proc/self/maps");
    EXPECT_NE(maps.find("/yb-audio.so"), std::string::npos);
    EXPECT_NE(maps.find("libQt6Multimedia"), std::string::npos) << "device: " << device;
}

}  // namespace
