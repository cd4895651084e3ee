// Sound output through Qt Multimedia (xp_audio.h).
//
// The device is looked up once, on the interpreter thread, so that the
// media back end's own objects belong to the thread that lives as long as
// the process. A stream is an audio sink in push mode, made, fed and
// closed on the player thread; it needs no event loop there, because the
// player asks for room itself instead of waiting for signals.
#include "window/toolkit/xp_audio.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/process.h"
#include "window/toolkit/qt_app.h"

namespace {

struct audio_state {
    bool asked = false;
    QAudioDevice device;   // the default output, null when there is none
    QAudioFormat format;
};
audio_state audio;

QAudioFormat mono16() {
    QAudioFormat f;
    f.setSampleRate(xp_audio_rate);
    f.setChannelCount(1);
    f.setSampleFormat(QAudioFormat::Int16);
    return f;
}

}  // namespace

struct xp_audio_stream {
    QAudioSink* sink = nullptr;
    QIODevice* io = nullptr;
};

bool xp_audio_available() {
    if (!audio.asked) {
        audio.asked = true;
        xp_detail::ensure_app();
        QAudioDevice dev = QMediaDevices::defaultAudioOutput();
        audio.format = mono16();
        if (dev.isNull()) {
            debug_log("sound: no audio output device; notes are kept as silence");
        } else if (!dev.isFormatSupported(audio.format)) {
            debug_log("sound: the audio output takes no 16-bit mono at %d Hz; notes are kept as silence",
                      xp_audio_rate);
        } else {
            audio.device = dev;
        }
    }
    return !audio.device.isNull();
}

xp_audio_stream* xp_audio_open() {
    if (audio.device.isNull()) return nullptr;
    auto* s = new xp_audio_stream;
    s->sink = new QAudioSink(audio.device, audio.format);
    // A short buffer: a stop is heard within it, and nothing long is queued.
    s->sink->setBufferSize(xp_audio_rate / 20 * 2);
    s->io = s->sink->start();
    // No log line here: this runs on the player thread, and the log is the
    // interpreter thread's.
    if (!s->io || s->sink->error() == QAudio::OpenError || s->sink->error() == QAudio::FatalError) {
        delete s->sink;
        delete s;
        return nullptr;
    }
    return s;
}

namespace {

bool failed(const xp_audio_stream* s) {
    QAudio::Error e = s->sink->error();
    return e == QAudio::OpenError || e == QAudio::FatalError || e == QAudio::IOError ||
           s->sink->state() == QAudio::StoppedState;
}

}  // namespace

size_t xp_audio_room(xp_audio_stream* s) {
    if (!s || failed(s)) return 0;
    return size_t(std::max<qsizetype>(s->sink->bytesFree(), 0)) / 2;
}

long xp_audio_write(xp_audio_stream* s, const int16_t* samples, size_t n) {
    if (!s || failed(s)) return -1;
    size_t take = std::min(n, xp_audio_room(s));
    if (take == 0) return 0;
    qint64 done = s->io->write(reinterpret_cast<const char*>(samples), qint64(take * 2));
    if (done < 0) return -1;
    return long(done / 2);
}

void xp_audio_close(xp_audio_stream* s) {
    if (!s) return;
    // What is queued plays out, so the last samples (the fade) are heard
    // and the stream does not end on a cut.
    using namespace std::chrono;
    auto end = steady_clock::now() + milliseconds(200);
    while (!failed(s) && s->sink->bytesFree() < s->sink->bufferSize() && steady_clock::now() < end)
        std::this_thread::sleep_for(milliseconds(5));
    s->sink->stop();
    delete s->sink;
    delete s;
}
