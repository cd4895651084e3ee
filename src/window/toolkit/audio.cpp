// Sound output (xp_audio.h): the sound module, yb-audio.so, holds the Qt
// Multimedia side and is loaded on the first question about sound, so a
// program that never plays a note does not load Qt Multimedia and the
// Pulse client at start-up. Without the module there is no stream, as on
// a machine without a sound server: the caller keeps the time (silence).
#include "window/toolkit/xp_audio.h"

#include <dlfcn.h>

#include <string>

#include "base/process.h"
#include "window/toolkit/audio_module.h"
#include "window/toolkit/modules.h"
#include "window/toolkit/qt_app.h"
#include "window/toolkit/tables.h"

namespace {

constexpr const char* module_file = "yb-audio.so";

struct audio_loader {
    bool tried = false;                       // loaded once per process
    const yb_audio_module_ops* ops = nullptr;
    std::string why;                          // why it did not load
    bool told = false;                        // the debug-log line, once per run
};
audio_loader loader;

void log_line(const char* line) { debug_log("%s", line); }

const yb_audio_module_ops* missing(const std::string& why) {
    if (!loader.told) {
        loader.told = true;
        debug_log("sound: the sound module %s is not loaded (%s); notes are kept as silence", module_file,
                  why.c_str());
    }
    return nullptr;
}

const yb_audio_module_ops* module_ops() {
    if (xp_detail::module_hidden(module_file)) return missing("hidden by the test");
    if (!loader.tried) {
        loader.tried = true;
        if (void* h = xp_detail::open_module(module_file, loader.why)) {
            auto entry = reinterpret_cast<yb_audio_module_fn>(dlsym(h, YB_AUDIO_MODULE_ENTRY));
            const yb_audio_module_ops* ops = entry ? entry() : nullptr;
            if (ops && ops->version == yb_audio_module_version) loader.ops = ops;
            else loader.why = "it is of another version";
        }
    }
    return loader.ops ? loader.ops : missing(loader.why);
}

}  // namespace

bool xp_audio_available() {
    xp_detail::ensure_app();
    const yb_audio_module_ops* ops = module_ops();
    return ops && ops->available(log_line);
}

xp_audio_stream* xp_audio_open() {
    xp_detail::ensure_app();
    const yb_audio_module_ops* ops = module_ops();
    return ops ? ops->open(log_line) : nullptr;
}

// A stream exists only where the module gave it, so these need no check
// beyond the null stream.
size_t xp_audio_room(xp_audio_stream* s) { return s ? loader.ops->room(s) : 0; }

long xp_audio_write(xp_audio_stream* s, const int16_t* samples, size_t n) {
    return s ? loader.ops->write(s, samples, n) : -1;
}

void xp_audio_pump(xp_audio_stream* s) {
    if (s) loader.ops->pump(s);
}

void xp_audio_finish(xp_audio_stream* s) {
    if (s) loader.ops->finish(s);
}

void xp_audio_close(xp_audio_stream* s) {
    if (s) loader.ops->close(s);
}

void xp_detail::audio_reset() { loader.told = false; }
