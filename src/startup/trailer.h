// The bound-executable trailer: the last 14 bytes of a bound program.
//
//   size - 14 - L   L bytes   the program image
//   size - 14       4         L, little-endian
//   size - 10       1         not read (0 when we write it)
//   size - 9        9         "OS2Magic" and a NUL
//
// Shared by the loader and the tools, so the layout is written down once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t trailer_size = 14;
constexpr char trailer_magic[] = "OS2Magic";  // 8 characters + the NUL = 9 bytes
constexpr size_t trailer_magic_size = sizeof trailer_magic;

// True when the 9 bytes at `tail9` are the magic and its NUL.
inline bool trailer_magic_matches(const uint8_t* tail9) {
    return std::memcmp(tail9, trailer_magic, trailer_magic_size) == 0;
}

// Reads L from the 14 trailer bytes.
inline uint32_t trailer_image_len(const uint8_t* trailer14) {
    return uint32_t(trailer14[0]) | uint32_t(trailer14[1]) << 8 | uint32_t(trailer14[2]) << 16 |
           uint32_t(trailer14[3]) << 24;
}

// Writes the 14 trailer bytes for an image of `len` bytes.
inline void trailer_make(uint8_t* out14, uint32_t len) {
    out14[0] = uint8_t(len);
    out14[1] = uint8_t(len >> 8);
    out14[2] = uint8_t(len >> 16);
    out14[3] = uint8_t(len >> 24);
    out14[4] = 0;
    std::memcpy(out14 + 5, trailer_magic, trailer_magic_size);
}
