/*
 * Reads the header, literal areas and routine records of an image into an image_view, describing
 * misfits in `problems`. parse() works from the header to the areas to the routine table, and
 * structure() then splits each record into code, line table, descriptor tables, callee table and
 * channel table. A record stores no end: it runs to the next higher record start, so the starts
 * are gathered and sorted before structure() is called. Users test header_ok before the areas,
 * in_image before a record's bytes and `structured` before its tables.
 */
#include "image_view.h"

#include <algorithm>
#include <cstring>

#include "bcode.h"

namespace bcode {

namespace {

// Needs start, end and field[] to be set already. A late check can fail after some counts were
// stored, so the counts mean something only when `structured` is true.
void structure(image_view& v, record_view& r) {
    // Offsets are relative to the code base (record start + 4); `limit` is
    // the extent's end in the same terms. Another record may start inside
    // this one's head: then there is no extent to speak of.
    if (r.end - r.start < record_head) {
        r.structured = false;
        r.why_not = "the next record starts inside this one's head";
        return;
    }
    uint32_t limit = r.end - r.start - 4;
    uint32_t f_num = r.field[0], f_str = r.field[1], f_na = r.field[2], f_sa = r.field[3];
    uint32_t f_callee = r.field[4], f_line = r.field[5], f_chan = r.field[6];
    auto no = [&](std::string why) {
        r.structured = false;
        r.why_not = std::move(why);
    };
    if (f_line < code_start || f_line > limit) return no("line table offset outside the record");
    // Each table field lies 4 below its first stored entry, so entry e, counted from 1, sits at
    // field + 4 * e. A field of 96 puts entry 1 at 100.
    uint32_t starts[4] = {f_num + 4u, f_str + 4u, f_na + 4u, f_sa + 4u};
    if (starts[0] < f_line) return no("number descriptors before the end of the line table");
    for (int t = 0; t < 3; t++)
        if (starts[t + 1] < starts[t] || (starts[t + 1] - starts[t]) % 4)
            return no("descriptor tables out of order");
    if (f_callee < starts[3] || (f_callee - starts[3]) % 4) return no("callee table out of order");
    // The offsets were just shown to rise from f_line to f_callee, so this single upper bound also
    // covers the line table and the four descriptor tables.
    if (f_callee > limit) return no("callee table outside the record");
    // With starts 100, 112, 112, 120 and callees at 124, the counts are 3, 0, 2 and 1; an empty
    // table is legal.
    for (int t = 0; t < 3; t++) r.table_count[t] = (starts[t + 1] - starts[t]) / 4;
    r.table_count[3] = (f_callee - starts[3]) / 4;
    r.code_end = f_line;
    if (f_chan) {
        if (f_chan < f_callee || (f_chan - f_callee) % 4) return no("channel table out of order");
        if (uint64_t(f_chan) + 4 > limit) return no("channel table outside the record");
        int8_t count = int8_t(v.at(r.start + 4 + f_chan)[0]);
        if (count < 0) return no("negative channel count");
        // Each channel takes two bytes after a 4-byte head: a count of 3 at offset 200 needs a
        // limit of at least 210.
        if (uint64_t(f_chan) + 4 + 2u * uint32_t(count) > limit) return no("channel table outside the record");
        r.callee_count = (f_chan - f_callee) / 4;
        r.chan_count = uint32_t(count);
        r.tables_end = f_chan + 4 + 2 * r.chan_count;
    } else {
        // With no channel table to mark the end, the rest of the record counts as callee entries.
        // 14 bytes left give 3 entries, and the last 2 bytes lie past tables_end.
        r.callee_count = (limit - f_callee) / 4;
        r.tables_end = f_callee + 4 * r.callee_count;
    }
    r.structured = true;
}

}  // namespace

// Keeps a pointer to `image`, not a copy, so the vector must outlive the view. On an early return
// header_ok is false and `records` is empty.
void image_view::parse(const std::vector<uint8_t>& image) {
    bytes = &image;
    problems.clear();
    records.clear();
    header_ok = false;
    records_in_order = false;
    uint32_t n = size();
    if (n < header_size) {
        problems.push_back("image of " + std::to_string(n) + " bytes is shorter than its 40-byte header");
        return;
    }
    magic_ok = std::memcmp(at(0), image_magic, 4) == 0;
    if (!magic_ok) problems.push_back("magic is not D4 42 55 58");
    version = rd32(at(4));
    if (version != image_version) problems.push_back("version is " + std::to_string(version) + ", not 2200");
    s2 = rd32(at(8));
    s3 = rd32(at(12));
    s4 = rd32(at(16));
    s5 = rd32(at(20));
    h24 = rd32(at(24));
    entry_offset = rd16(at(28));
    entry_routine = rd16(at(30));
    s8 = rd32(at(32));
    s9 = rd32(at(36));
    if (n < areas_start) {
        problems.push_back("image of " + std::to_string(n) + " bytes ends inside the bif usage table");
        return;
    }
    // Summed in 64 bits: four 32-bit sizes could wrap to a small total and pass the test below.
    uint64_t end = uint64_t(areas_start) + s2 + s3 + s4 + s5;
    if (end > n) {
        problems.push_back("header sizes (S2 " + std::to_string(s2) + ", S3 " + std::to_string(s3) + ", S4 " +
                           std::to_string(s4) + ", S5 " + std::to_string(s5) + ") run past the image's " +
                           std::to_string(n) + " bytes");
        return;
    }
    strings_at = areas_start;
    numbers_at = strings_at + s2;
    pointers_at = numbers_at + s3;
    table_at = pointers_at + s4;
    records_at = table_at + s5;
    header_ok = true;
    if (s2 % 4) problems.push_back("string literal area size " + std::to_string(s2) + " is not a multiple of 4");
    if (s3 % 8) problems.push_back("number literal area size " + std::to_string(s3) + " is not a multiple of 8");
    if (s4 % 4) problems.push_back("string pointer table size " + std::to_string(s4) + " is not a multiple of 4");
    if (s5 % 4) problems.push_back("routine table size " + std::to_string(s5) + " is not a multiple of 4");
    if (s8 > s3 + s4) problems.push_back("S8 " + std::to_string(s8) + " points past the constant area");
    if (s9 > s4) problems.push_back("S9 " + std::to_string(s9) + " is larger than the string pointer table");
    // An entry holds the offset of a block's length word, 4 bytes into the block, hence the lower
    // bound. The loop stops at the first bad entry, so a ruined table adds one message.
    for (uint32_t i = 0; 4 * i < s4 && 4 * i + 4 <= s4; i++) {
        uint32_t v = rd32(at(pointers_at + 4 * i));
        if (v < 4 || uint64_t(v) + 4 > s2) {
            problems.push_back("string pointer entry " + std::to_string(i) + " (" + std::to_string(v) +
                               ") does not point into the string literal area");
            break;
        }
    }
    uint32_t count = s5 / 4;
    records.resize(count);
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < count; i++) {
        record_view& r = records[i];
        r.start = rd32(at(table_at + 4 * i));
        r.in_image = uint64_t(r.start) + record_head <= n && r.start >= records_at;
        if (!r.in_image) {
            problems.push_back("routine " + std::to_string(i) + ": record offset " + std::to_string(r.start) +
                               " is outside the record area");
            continue;
        }
        starts.push_back(r.start);
        r.body_length = rd32(at(r.start));
        for (int f = 0; f < 7; f++) r.field[f] = rd16(at(r.start + 4 + 2 * f));
    }
    std::sort(starts.begin(), starts.end());
    // Two routines may share a start. Without duplicates removed they still get one extent between
    // them, the same for both.
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (uint32_t i = 0; i < count; i++) {
        record_view& r = records[i];
        if (!r.in_image) continue;
        // Starts 100, 180 and 260 in an image of 300 bytes give the ends 180, 260 and 300.
        auto next = std::upper_bound(starts.begin(), starts.end(), r.start);
        r.end = next == starts.end() ? n : *next;
        structure(*this, r);
        if (!r.structured) problems.push_back("routine " + std::to_string(i) + ": " + r.why_not);
    }
    records_in_order = true;
    // In order means the first record begins at records_at, each next one begins where the last
    // ended, and the final one ends with the image. A shared start or a swapped pair fails this.
    uint32_t expect = records_at;
    for (uint32_t i = 0; i < count; i++) {
        if (!records[i].in_image || records[i].start != expect) {
            records_in_order = false;
            break;
        }
        expect = records[i].end;
    }
    if (records_in_order && expect != n) records_in_order = false;
    if (entry_routine >= count)
        problems.push_back("entry routine " + std::to_string(entry_routine) + " does not exist (" +
                           std::to_string(count) + " routines)");
    else if (records[entry_routine].in_image &&
             uint64_t(records[entry_routine].start) + 4 + entry_offset >= records[entry_routine].end)
        problems.push_back("entry offset " + std::to_string(entry_offset) + " lies outside routine " +
                           std::to_string(entry_routine));
}

}  // namespace bcode
