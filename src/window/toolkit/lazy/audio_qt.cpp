// Sound output through Qt Multimedia (xp_audio.h): the sound module,
// yb-audio.so, which audio.cpp loads on the first sound so that a program
// that plays nothing never loads Qt Multimedia and the Pulse client.
//
// Qt's audio sinks keep time with timers and with signals that the media
// back end delivers to the thread it started on, so a stream lives on the
// interpreter thread, which pumps events at every yield point and in every
// wait. A timer there moves the samples that the player put into a small
// ring on to the sink, and silence when the ring is empty, so the stream
// runs on evenly between notes and never stops to wait for a refill. The
// player thread touches only the ring.
#include "window/toolkit/audio_module.h"
#include "window/toolkit/xp_audio.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>


namespace {

struct audio_state {
    bool asked = false;
    QAudioDevice device;   // the default output, null when there is none
    QAudioFormat format;
};
audio_state audio;

// A twentieth of a second: what the ring and the sink's buffer each hold,
// so a stop is heard that soon and nothing long is ever queued.
constexpr size_t ring_samples = xp_audio_rate / 20;

QAudioFormat mono16() {
    QAudioFormat f;
    f.setSampleRate(xp_audio_rate);
    f.setChannelCount(1);
    f.setSampleFormat(QAudioFormat::Int16);
    return f;
}

// The samples between the player (writing) and the feed (reading).
class sample_ring {
public:
    size_t room() {
        std::lock_guard<std::mutex> g(lock_);
        return ring_samples - fill_;
    }
    size_t queued() {
        std::lock_guard<std::mutex> g(lock_);
        return fill_;
    }
    size_t put(const int16_t* p, size_t n) {
        std::lock_guard<std::mutex> g(lock_);
        n = std::min(n, ring_samples - fill_);
        for (size_t i = 0; i < n; i++) buf_[(head_ + fill_ + i) % ring_samples] = p[i];
        fill_ += n;
        return n;
    }
    // Up to n samples into out; returns how many there were.
    size_t take(int16_t* out, size_t n) {
        std::lock_guard<std::mutex> g(lock_);
        n = std::min(n, fill_);
        for (size_t i = 0; i < n; i++) out[i] = buf_[(head_ + i) % ring_samples];
        head_ = (head_ + n) % ring_samples;
        fill_ -= n;
        return n;
    }

private:
    std::mutex lock_;
    std::vector<int16_t> buf_ = std::vector<int16_t>(ring_samples);
    size_t head_ = 0, fill_ = 0;
};

}  // namespace

struct xp_audio_stream {
    QAudioSink* sink = nullptr;
    QIODevice* io = nullptr;
    QTimer* feed = nullptr;
    sample_ring ring;
    std::atomic<bool> broken{false};
    std::atomic<bool> finishing{false};
    // Silence written since the last samples were (feed side): once the
    // sink's whole buffer is that, a finishing stream has played out.
    size_t quiet = 0;
    bool stopped = false;
};

namespace {

void stop_sink(xp_audio_stream* s) {
    if (s->stopped) return;
    s->stopped = true;
    s->feed->stop();
    s->sink->stop();
}

// One round of the feed: what the player queued, silence for the rest of
// the device's room.
void feed(xp_audio_stream* s) {
    if (s->stopped) return;
    QAudio::Error err = s->sink->error();
    if (err == QAudio::OpenError || err == QAudio::FatalError || err == QAudio::IOError ||
        s->sink->state() == QAudio::StoppedState) {
        s->broken = true;
        stop_sink(s);
        return;
    }
    int16_t part[ring_samples];
    const size_t room = std::min(size_t(std::max<qsizetype>(s->sink->bytesFree(), 0)) / 2, ring_samples);
    const size_t n = s->ring.take(part, room);
    std::fill(part + n, part + room, int16_t(0));
    s->quiet = n > 0 ? room - n : s->quiet + room;
    if (room > 0) s->io->write(reinterpret_cast<const char*>(part), qint64(room * 2));
    // The server drops what it still holds when a stream stops: by then it
    // holds only silence.
    if (s->finishing && s->ring.queued() == 0 && s->quiet >= 2 * size_t(s->sink->bufferSize() / 2)) stop_sink(s);
}

bool stream_available(yb_audio_log_fn log) {
    if (!audio.asked) {
        audio.asked = true;
        QAudioDevice dev = QMediaDevices::defaultAudioOutput();
        audio.format = mono16();
        if (dev.isNull()) {
            log("sound: no audio output device; notes are kept as silence");
        } else if (!dev.isFormatSupported(audio.format)) {
            char line[120];
            std::snprintf(line, sizeof line,
                          "sound: the audio output takes no 16-bit mono at %d Hz; notes are kept as silence",
                          xp_audio_rate);
            log(line);
        } else {
            audio.device = dev;
        }
    }
    return !audio.device.isNull();
}

xp_audio_stream* stream_open(yb_audio_log_fn log) {
    if (!stream_available(log)) return nullptr;
    auto* s = new xp_audio_stream;
    s->sink = new QAudioSink(audio.device, audio.format);
    s->sink->setBufferSize(qsizetype(ring_samples * 2));
    s->io = s->sink->start();
    QAudio::Error e = s->sink->error();
    if (!s->io || e == QAudio::OpenError || e == QAudio::FatalError) {
        log("sound: the audio output could not be opened; notes are kept as silence");
        delete s->sink;
        delete s;
        return nullptr;
    }
    s->feed = new QTimer;
    QObject::connect(s->feed, &QTimer::timeout, [s] { feed(s); });
    s->feed->start(5);
    feed(s);
    return s;
}

size_t stream_room(xp_audio_stream* s) { return s->broken ? 0 : s->ring.room(); }

long stream_write(xp_audio_stream* s, const int16_t* samples, size_t n) {
    if (s->broken) return -1;
    return long(s->ring.put(samples, n));
}

void stream_pump(xp_audio_stream* s) { feed(s); }

void stream_finish(xp_audio_stream* s) { s->finishing = true; }

void stream_close(xp_audio_stream* s) {
    s->finishing = true;
    using namespace std::chrono;
    const auto end = steady_clock::now() + milliseconds(200);
    while (!s->stopped && steady_clock::now() < end) {
        feed(s);
        std::this_thread::sleep_for(milliseconds(5));
    }
    stop_sink(s);
    delete s->feed;
    delete s->sink;
    delete s;
}

const yb_audio_module_ops ops = {yb_audio_module_version, stream_available, stream_open, stream_write,
                                   stream_room,              stream_finish,    stream_pump,  stream_close};

}  // namespace

extern "C" __attribute__((visibility("default"))) const yb_audio_module_ops* yb_audio_module() { return &ops; }
