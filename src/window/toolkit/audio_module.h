// The sound module's face (yb-audio.so, built from lazy/audio_qt.cpp): the
// Qt Multimedia half of xp_audio.h, which audio.cpp loads on the first
// sound. Plain C++ across the boundary; the module logs through the
// caller's function, since the debug log lives in the executable.
#pragma once

#include <cstddef>
#include <cstdint>

struct xp_audio_stream;

constexpr int yb_audio_module_version = 1;
using yb_audio_log_fn = void (*)(const char* line);

struct yb_audio_module_ops {
    int version;   // yb_audio_module_version
    // As xp_audio_available and xp_audio_open; the QApplication exists.
    bool (*available)(yb_audio_log_fn log);
    xp_audio_stream* (*open)(yb_audio_log_fn log);
    long (*write)(xp_audio_stream* s, const int16_t* samples, size_t n);
    size_t (*room)(xp_audio_stream* s);
    void (*finish)(xp_audio_stream* s);
    void (*pump)(xp_audio_stream* s);
    void (*close)(xp_audio_stream* s);
};

// The module's one exported symbol.
#define YB_AUDIO_MODULE_ENTRY "yb_audio_module"
using yb_audio_module_fn = const yb_audio_module_ops* (*)();
