// Small readers over assembled images for the assembler's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bcode.h"
#include "ybasm.h"

inline std::vector<uint8_t> asm_ok(const std::string& text) {
    asm_result r = assemble(text, "t.ybs");
    EXPECT_TRUE(r.ok()) << r.error_text() << "\n--- in ---\n" << text;
    return r.bytes;
}

inline uint32_t img32(const std::vector<uint8_t>& img, uint32_t off) { return bcode::rd32(img.data() + off); }
inline uint32_t img16(const std::vector<uint8_t>& img, uint32_t off) { return bcode::rd16(img.data() + off); }

// Image offset of routine r's record.
inline uint32_t record_of(const std::vector<uint8_t>& img, uint32_t r) {
    uint32_t table = bcode::areas_start + img32(img, 8) + img32(img, 12) + img32(img, 16);
    return img32(img, table + 4 * r);
}

// Routine r's code from code offset `from` (default: the first code byte)
// to the line table.
inline std::vector<uint8_t> code_of(const std::vector<uint8_t>& img, uint32_t r, uint32_t from = 14) {
    uint32_t base = record_of(img, r) + 4;
    uint32_t end = img16(img, base - 4 + 14);
    return std::vector<uint8_t>(img.begin() + base + from, img.begin() + base + end);
}

// Descriptor `entry` of table t (0 number, 1 string, 2 number array,
// 3 string array) of routine r: kind | offset << 16.
inline uint32_t desc_of(const std::vector<uint8_t>& img, uint32_t r, int t, uint32_t entry) {
    uint32_t base = record_of(img, r) + 4;
    uint32_t table = img16(img, base + 2 * uint32_t(t));
    return img32(img, base + table + 4 * entry);
}

// A routine whose code is a header-only prologue followed by `body`.
inline std::string one_routine(const std::string& body, const std::string& decls = "") {
    return "routine main\n prologue\n" + decls + "\n endprologue\n" + body + "\n";
}
