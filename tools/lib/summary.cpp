// ybdis --summary: what an image holds and what is wrong with it. Every
// read goes through image_view's checks or is bounded here, so a damaged
// image gives a description, never a crash.
#include <cstdio>

#include "bcode.h"
#include "bifs/bif_shapes.h"
#include "image_view.h"
#include "ybasm.h"

using namespace bcode;

namespace {

// Does (routine, offset) name a place inside a routine's code?
bool code_place(const image_view& v, uint32_t r, uint32_t off) {
    // code_end is exclusive and is meaningful only for a structured record, so that test comes
    // first. Offsets below code_start, zero included, are refused.
    return r < v.records.size() && v.records[r].structured && off >= code_start && off < v.records[r].code_end;
}

}  // namespace

// Each section is printed only if the size or flag it relies on holds, so an image too short for a
// header still gets its first line and a problem list. The list starts as parse()'s and grows here
// with bad callee and usage entries.
std::string image_summary(const std::vector<uint8_t>& image) {
    image_view v;
    v.parse(image);
    std::vector<std::string> problems = v.problems;
    std::string out;
    char buf[256];
    std::snprintf(buf, sizeof buf, "image: %zu bytes\n", image.size());
    out += buf;
    if (image.size() >= header_size) {
        std::snprintf(buf, sizeof buf,
                      "header: magic %s, version %u, entry routine %u offset %u, S8 %u, S9 %u\n",
                      v.magic_ok ? "ok" : "WRONG", v.version, v.entry_routine, v.entry_offset, v.s8, v.s9);
        out += buf;
    }
    if (v.header_ok) {
        uint32_t blocks = 0, at = 0;
        // A block is 8 bytes of head plus its text padded to a multiple of 4: length 5 moves on by
        // 16. The step is at least 8, and the 64-bit sum keeps a huge length from wrapping into a
        // backward step, so the walk ends.
        while (at + 8 <= v.s2) {
            uint32_t len = rd32(v.at(v.strings_at + at + 4));
            uint64_t next = uint64_t(at) + 8 + ((uint64_t(len) + 3) & ~uint64_t(3));
            blocks++;
            // A block that runs past the area has been counted already; the walk stops there.
            if (next > v.s2) break;
            at = uint32_t(next);
        }
        std::snprintf(buf, sizeof buf,
                      "literals: %u string blocks (%u bytes), %u numbers, %u string pointers\n",
                      blocks, v.s2, v.s3 / 8, v.s4 / 4);
        out += buf;
        std::snprintf(buf, sizeof buf, "routines: %zu\n", v.records.size());
        out += buf;
        for (size_t i = 0; i < v.records.size(); i++) {
            const record_view& r = v.records[i];
            std::snprintf(buf, sizeof buf, "  %4zu  record %u", i, r.start);
            out += buf;
            if (!r.in_image) {
                out += "  (outside the image)\n";
                continue;
            }
            if (!r.structured) {
                out += "  (" + r.why_not + ")\n";
                continue;
            }
            std::snprintf(buf, sizeof buf, "  code %u bytes", r.code_end - code_start);
            out += buf;
            std::string err;
            // structure() made sure the first number descriptor is not before code_end, so this
            // length cannot wrap.
            auto es = decode_line_table(v.at(r.start + 4 + r.code_end), r.field[0] + 4u - r.code_end, err);
            std::string unit_name, routine_name;
            uint32_t lines = 0;
            // The first unit name and the first routine name win, and entries from ln_step upwards
            // count as steps. Entries decoded before an error are still used.
            for (auto& e : es) {
                if (e.b0 == ln_unitname && unit_name.empty()) unit_name = e.name;
                if (e.b0 == ln_routinename && routine_name.empty()) routine_name = e.name;
                if (e.b0 >= ln_step) lines++;
            }
            if (!unit_name.empty()) out += "  unit " + quote_string(unit_name);
            if (!routine_name.empty()) out += "  routine " + quote_string(routine_name);
            if (lines) out += "  " + std::to_string(lines) + " line steps";
            if (!err.empty()) out += "  (line table: " + err + ")";
            prologue_info pi = decode_prologue(v.at(r.start + 4 + code_start), r.code_end - code_start);
            if (pi.error.empty()) out += "  args " + (pi.args.empty() ? std::string("none") : pi.args);
            else out += "  (first prologue: " + pi.error + ")";
            out += "\n";
            // An entry is an offset followed by a routine index. With a channel table the entry
            // count is certain, so a bad entry is damage; without one it ends the list.
            for (uint32_t k = 0; k < r.callee_count; k++) {
                const uint8_t* c = v.at(r.start + 4 + r.field[4] + 4 * k);
                if (r.field[6] == 0 && !code_place(v, rd16(c + 2), rd16(c))) break;  // tail bytes, not entries
                if (!code_place(v, rd16(c + 2), rd16(c)))
                    problems.push_back("routine " + std::to_string(i) + ": callee entry " + std::to_string(k) +
                                       " names routine " + std::to_string(rd16(c + 2)) + " offset " +
                                       std::to_string(rd16(c)) + ", which is not code");
            }
        }
    }
    // Only the image's size matters here, so the usage table is shown even when the areas after it
    // do not fit.
    if (image.size() >= areas_start) {
        std::string usage;
        uint32_t count = 0;
        for (uint32_t b = 0; b < usage_entries; b++) {
            const uint8_t* e = image.data() + header_size + 4 * b;
            // Offset zero marks an unused entry.
            if (!rd16(e)) continue;
            count++;
            // A bif with a shape of its own counts as native, and B-code for it is reported; 13,
            // 14, 94 and 356 are exempt.
            bool dup = bif_shape(int(b)) && b != 13 && b != 14 && b != 94 && b != 356;
            std::snprintf(buf, sizeof buf, "  bif %3u -> routine %u offset %u%s\n", b, rd16(e + 2), rd16(e),
                          dup ? "  (also native)" : "");
            usage += buf;
            if (dup)
                problems.push_back("bif " + std::to_string(b) + " has B-code but is native: the run stops with DUP " +
                                   std::to_string(b));
            // Without header_ok there are no records, and each used entry would be reported as not
            // being code.
            if (v.header_ok && !code_place(v, rd16(e + 2), rd16(e)))
                problems.push_back("bif usage entry " + std::to_string(b) + " names routine " + std::to_string(rd16(e + 2)) +
                                   " offset " + std::to_string(rd16(e)) + ", which is not code");
        }
        std::snprintf(buf, sizeof buf, "bif usage: %u entries\n", count);
        // The count is known only after the loop, so the entries are gathered in `usage` and
        // appended behind it.
        out += buf + usage;
    }
    if (problems.empty()) {
        out += "no damage found\n";
    } else {
        out += "problems:\n";
        for (auto& p : problems) out += "  " + p + "\n";
    }
    return out;
}
