// A checked reading of an image's structure, for the disassembler and the
// summary: every offset is tested against the image before it is used, and
// what does not fit is described in `problems` instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bcode {

struct record_view {
    uint32_t start = 0, end = 0;    // image offsets of the record's extent
    bool in_image = false;          // start and the 18-byte head lie inside the image
    uint32_t body_length = 0;
    uint16_t field[7] = {};         // num, str, numarr, strarr, callee, line, channel
    // The usual layout (code, line table, four tables, callee table,
    // channel table, then tail bytes): set by `structured`.
    bool structured = false;
    std::string why_not;            // why it is not structured
    uint32_t code_end = 0;          // code-base-relative: line table offset
    uint32_t table_count[4] = {};   // stored descriptor entries (1 ... n)
    uint32_t callee_count = 0;
    uint32_t chan_count = 0;
    uint32_t tables_end = 0;        // code-base-relative end of the last table
};

struct image_view {
    const std::vector<uint8_t>* bytes = nullptr;
    std::vector<std::string> problems;   // damage found, one line each
    bool header_ok = false;              // the header and the areas fit the image
    uint32_t version = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, h24 = 0, s8 = 0, s9 = 0;
    uint16_t entry_offset = 0, entry_routine = 0;
    bool magic_ok = false;
    uint32_t strings_at = 0, numbers_at = 0, pointers_at = 0, table_at = 0, records_at = 0;
    std::vector<record_view> records;
    bool records_in_order = false;       // record i + 1 starts where record i's extent ends

    void parse(const std::vector<uint8_t>& image);
    const uint8_t* at(uint32_t off) const { return bytes->data() + off; }
    uint32_t size() const { return uint32_t(bytes->size()); }
    // The code base (image offset) of routine i.
    uint32_t code_base(size_t i) const { return records[i].start + 4; }
};

}  // namespace bcode
