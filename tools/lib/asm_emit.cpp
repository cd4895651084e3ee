// Assembler phase 4: layout (branch widths grown until every branch
// reaches), then the code, line tables, records and the image.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "asm_model.h"

namespace asm_impl {

// ---------------------------------------------------------------- layout

uint32_t assembler::operand_bytes(const operand& o) const { return o.entry >= 192 ? 2 : 1; }

// Operands must already have their table entries, because operand_bytes sizes them by entry
// number. Widths start at 1 or at the forced value and are not reduced, so the rounds end: a
// branch can grow to 3 bytes at most and a computed-branch entry to 2.
void assembler::layout(routine_def& r) {
    if (r.raw_record) return;
    // Sizes that do not depend on positions.
    auto fixed_size = [&](code_item& ci) -> uint32_t {
        switch (ci.kind) {
        case code_item::k_bytes: return uint32_t(ci.bytes.size());
        case code_item::k_prologue: return uint32_t(r.prologues[size_t(ci.prologue)].bytes.size());
        case code_item::k_label: case code_item::k_line: return 0;
        case code_item::k_instr: break;
        }
        instr& in = ci.in;
        uint32_t n = 1;
        for (auto& o : in.ops) n += operand_bytes(o);
        std::string shape = in.op->shape;
        if (shape == "u*") {
            int w = in.forced_width ? in.forced_width : unsigned_width(in.callee_index);
            if (!fits_unsigned(in.callee_index, w)) fail(ci.pos, "the callee entry does not fit the forced width");
            n += uint32_t(w);
        } else if (shape == "b*") {
            n += 1;
        } else if (shape == "NuuT") {
            n += uint32_t(unsigned_width(in.base) + unsigned_width(uint32_t(in.table.size())));
        }
        return n;
    };
    // base_size holds the part of an item that no round changes, so each round rebuilds ci.size
    // from it instead of adding to the previous round's result.
    std::vector<uint32_t> base_size(r.code.size());
    for (size_t k = 0; k < r.code.size(); k++) {
        base_size[k] = fixed_size(r.code[k]);
        code_item& ci = r.code[k];
        if (ci.kind == code_item::k_instr)
            ci.in.width = ci.in.forced_width ? ci.in.forced_width : 1;
    }
    // Labels map to an index in r.code, not to an offset, so a lookup sees the offset assigned in
    // the current round. A label item has size 0 and shares the offset of what follows it.
    auto target_item = [&](const target_ref& t) -> size_t {
        auto l = r.labels.find(t.label);
        if (l == r.labels.end()) fail(t.pos, "unknown label '" + t.label + "'");
        return l->second;
    };
    // Growing one instruction moves the code after it and can push another branch out of range, so
    // a change calls for a new pass. A 2-byte branch at offset 20 ends at 22 and reaches a label
    // at 85 with 63, which fits one byte. If an instruction in between grows by a byte, the label
    // moves to 86, the distance becomes 64 and this branch grows too.
    for (int round = 0;; round++) {
        uint32_t off = code_start;
        for (size_t k = 0; k < r.code.size(); k++) {
            code_item& ci = r.code[k];
            ci.offset = off;
            ci.size = base_size[k];
            if (ci.kind == code_item::k_instr) {
                std::string shape = ci.in.op->shape;
                if (shape.find('o') != std::string::npos) ci.size += uint32_t(ci.in.width);
                if (shape == "NuuT") ci.size += uint32_t(ci.in.width) * uint32_t(ci.in.table.size());
            }
            off += ci.size;
        }
        r.code_end = off;
        bool changed = false;
        for (size_t k = 0; k < r.code.size(); k++) {
            code_item& ci = r.code[k];
            if (ci.kind != code_item::k_instr) continue;
            instr& in = ci.in;
            std::string shape = in.op->shape;
            if (shape.find('o') != std::string::npos) {
                if (in.branch.raw) {
                    int w = signed_width(in.branch.offset);
                    if (!in.forced_width && w > in.width) { in.width = w; changed = true; }
                    continue;
                }
                int64_t end = int64_t(ci.offset) + ci.size;
                int64_t v = int64_t(r.code[target_item(in.branch)].offset) - end;
                // Width 4 marks a distance beyond the 3-byte range, and testing the range first
                // keeps the cast to int32_t from changing the value. With a forced width nothing
                // is reported here; put_branch in encode finds the misfit.
                int w = v < signed_min[3] || v > signed_max[3] ? 4 : signed_width(int32_t(v));
                if (!in.forced_width && w > in.width) {
                    if (w > 3) fail(ci.pos, "branch target out of reach");
                    in.width = w;
                    changed = true;
                }
            } else if (shape == "NuuT") {
                // Entries are measured from their own ends, not from the end of the instruction.
                // With offset 20, base_size 4 and width 1, the first two entries end at 25 and 26,
                // so for a label at 30 they hold 5 and 4.
                int64_t entry_end = int64_t(ci.offset) + base_size[k] + in.width;
                for (auto& t : in.table) {
                    int64_t v = t.raw ? t.offset : int64_t(r.code[target_item(t)].offset) - entry_end;
                    entry_end += in.width;
                    if (!in.forced_width && in.width == 1 && (v < -64 || v > 63)) {
                        // The entries share one width, so a single far target widens the whole
                        // table. The break leaves the remaining entries to the next round, because
                        // entry_end was counted with the old width.
                        in.width = 2;
                        changed = true;
                        break;
                    }
                }
            }
        }
        if (!changed) break;
    }
    if (r.code_end > 0xFFFF) fail(r.pos, "routine '" + r.name + "' is too large: code offsets are 16 bits");
}

void assembler::encode(routine_def& r, code_item& ci, std::vector<uint8_t>& out) {
    size_t start = out.size();
    switch (ci.kind) {
    case code_item::k_bytes: out.insert(out.end(), ci.bytes.begin(), ci.bytes.end()); return;
    case code_item::k_prologue: {
        auto& b = r.prologues[size_t(ci.prologue)].bytes;
        out.insert(out.end(), b.begin(), b.end());
        return;
    }
    case code_item::k_label: case code_item::k_line: return;
    case code_item::k_instr: break;
    }
    instr& in = ci.in;
    std::string shape = in.op->shape;
    out.push_back(in.op->byte);
    auto put_op = [&](const operand& o) {
        // From entry 192 on, 64 is subtracted and the rest is written in two bytes: 192 is stored
        // as 128, and 16447, the highest entry the parser accepts, as 16383. The limit must match
        // operand_bytes, or the size check at the end of encode fails.
        if (o.entry >= 192) put_unsigned(out, o.entry - 64, 2);
        else out.push_back(uint8_t(o.entry));
    };
    auto offset_to = [&](const target_ref& t, int64_t end) -> int64_t {
        if (t.raw) return t.offset;
        return int64_t(r.code[r.labels.at(t.label)].offset) - end;
    };
    auto put_branch = [&](const target_ref& t, int width) {
        // The end of the field comes from the bytes already written, which gives a branch and each
        // table entry the same reference point that layout used.
        int64_t end = int64_t(ci.offset) + int64_t(out.size() - start) + width;
        int64_t v = offset_to(t, end);
        if (v < signed_min[width] || v > signed_max[width])
            fail(t.pos, "branch offset " + std::to_string(v) + " does not fit " + std::to_string(width) +
                            (width == 1 ? " byte" : " bytes"));
        put_signed(out, int32_t(v), width);
    };
    if (shape == "u*") {
        int w = in.forced_width ? in.forced_width : unsigned_width(in.callee_index);
        put_unsigned(out, in.callee_index, w);
        for (auto& o : in.ops) put_op(o);
    } else if (shape == "b*") {
        out.push_back(uint8_t(in.bif & 0xFF));
        for (auto& o : in.ops) put_op(o);
    } else if (shape == "NuuT") {
        put_op(in.ops[0]);
        put_unsigned(out, in.base, unsigned_width(in.base));
        uint32_t n = uint32_t(in.table.size());
        put_unsigned(out, n, unsigned_width(n));
        for (auto& t : in.table) put_branch(t, in.width);
    } else {
        for (auto& o : in.ops) put_op(o);
        if (shape.find('o') != std::string::npos) put_branch(in.branch, in.width);
    }
    // The offsets of the following items rest on ci.size, so a difference here would put their
    // labels and line entries in the wrong place.
    if (out.size() - start != ci.size) fail(ci.pos, "internal error: instruction size changed while encoding");
}

std::vector<uint8_t> assembler::line_table(routine_def& r) {
    std::vector<uint8_t> out;
    uint32_t emitted = 0, line = 0, inc = 0;
    bool inc_known = true, open = false;
    uint32_t open_line = 0;
    pos_t open_pos;
    // Width 0 picks the shorter form. One byte holds an increment up to 0x7F or a step up to 0x1F;
    // the long forms put the top 5 bits in the first byte and reach 0x1FFFFF. A width from the
    // text is used as it is, its range having been checked by the parser.
    auto put_inc = [&](uint32_t v, int width) {
        if (!width) width = v <= 0x7F ? 1 : 3;
        if (width == 1) {
            out.push_back(uint8_t(v));
        } else {
            out.push_back(uint8_t(ln_long_increment | (v >> 16)));
            out.push_back(uint8_t(v >> 8));
            out.push_back(uint8_t(v));
        }
    };
    auto put_step = [&](uint32_t v, int width) {
        if (!width) width = v <= 0x1F ? 1 : 3;
        if (width == 1) {
            out.push_back(uint8_t(ln_step | v));
        } else {
            out.push_back(uint8_t(ln_long_step | (v >> 16)));
            out.push_back(uint8_t(v >> 8));
            out.push_back(uint8_t(v));
        }
    };
    auto flush = [&](uint32_t p) {
        if (!open || p <= emitted) return;
        if (open_line < line) fail(open_pos, "line numbers must increase within a unit");
        uint32_t need = open_line - line;
        if (need > 0x1FFFFF) fail(open_pos, "line increment too large for the line table");
        // When a marker splits the code of one line, the rest of that line needs an increment of
        // 0. Without writing it, the step would add the previous increment once more.
        if (!inc_known || inc != need) {
            put_inc(need, 0);
            inc = need;
            inc_known = true;
        }
        if (p - emitted > 0x1FFFFF) fail(open_pos, "code step too large for the line table");
        put_step(p - emitted, 0);
        line = open_line;
        emitted = p;
    };
    for (auto& ci : r.code) {
        if (ci.kind != code_item::k_line) continue;
        uint32_t p = ci.offset;
        switch (ci.ldir) {
        case ld_line:
            flush(p);
            open = true;
            open_line = ci.lvalue;
            open_pos = ci.pos;
            break;
        case ld_marker:
            flush(p);
            out.push_back(ci.lbyte);
            break;
        case ld_name:
            flush(p);
            out.push_back(ci.lbyte);
            out.insert(out.end(), ci.ltext.begin(), ci.ltext.end());
            out.push_back(0);
            // Line numbers start again after a name, while the code position runs on. Clearing
            // inc_known makes the next automatic entry write its increment even if the value is
            // the same as before.
            line = 0;
            inc_known = false;
            open = false;
            break;
        case ld_inc:
            flush(p);
            put_inc(ci.lvalue, ci.lwidth);
            inc = ci.lvalue;
            inc_known = true;
            break;
        case ld_step:
            flush(p);
            put_step(ci.lvalue, ci.lwidth);
            // A step written by hand moves the code position by its value and the line by the
            // current increment, so that later automatic entries continue from the right state.
            emitted += ci.lvalue;
            line += inc;
            open = false;
            break;
        case ld_end:
            flush(p);
            out.push_back(ln_end);
            open = false;
            break;
        case ld_raw:
            flush(p);
            out.insert(out.end(), ci.bytes.begin(), ci.bytes.end());
            break;
        }
    }
    flush(r.code_end);
    if (!r.own_line_end) out.push_back(ln_end);
    return out;
}

uint32_t assembler::code_ref_offset(const callee_key& k) const {
    if (k.item == SIZE_MAX) return k.offset;
    const routine_def& r = *routines_[k.routine];
    if (k.item >= r.code.size()) return r.code_end;
    return r.code[k.item].offset;
}

// Callee entries take offsets from other routines, so the routines must be laid out before the
// first record is built. The head is reserved as zeros and filled in last, when the place of each
// section is known.
void assembler::build_record(routine_def& r) {
    std::vector<uint8_t>& out = r.out;
    if (r.raw_record) {
        out = r.record;
        return;
    }
    out.assign(record_head, 0);
    for (auto& ci : r.code) encode(r, ci, out);
    // Offsets below are relative to the code base (record start + 4).
    auto rel = [&]() { return uint32_t(out.size() - 4); };
    uint32_t line_off = rel();
    std::vector<uint8_t> lt = line_table(r);
    out.insert(out.end(), lt.begin(), lt.end());
    uint32_t table_off[4];
    for (int t = 0; t < 4; t++) {
        // If the stored entries start at 100, the table offset is 96 and entry 1 is found at 96 +
        // 4 * 1. Entries without a descriptor are written as zeros so that later ones keep their
        // numbers.
        table_off[t] = rel() - 4;  // entry 0 is never stored
        auto& tab = r.tables[t];
        for (size_t e = 1; e < tab.size(); e++) {
            uint32_t d = tab[e] ? *tab[e] : 0;
            put16(out, d & 0xFFFF);
            put16(out, d >> 16);
        }
    }
    uint32_t callee_off = rel();
    for (size_t e = 0; e < r.callees.size(); e++) {
        if (!r.callees[e]) {
            put32(out, 0);
            continue;
        }
        const callee_key& k = *r.callees[e];
        if (k.routine >= routines_.size() && k.item != SIZE_MAX)
            fail(r.callee_pos[e], "unknown routine");
        put16(out, code_ref_offset(k));
        put16(out, k.routine);
    }
    uint32_t chan_off = 0;
    if (r.has_channels) {
        chan_off = rel();
        out.push_back(uint8_t(r.chan_entries.size()));
        out.push_back(r.chan_kind);
        put16(out, r.chan_base);
        for (int16_t c : r.chan_entries) put16(out, uint16_t(c));
    }
    // The tail is appended after this check and after the length is taken, so it counts towards
    // neither.
    if (out.size() - 4 > 0xFFFF) fail(r.pos, "routine '" + r.name + "' is too large: table offsets are 16 bits");
    set32(out, 0, r.body_length ? *r.body_length : uint32_t(out.size() - 4));
    set16(out, 4, table_off[0]);
    set16(out, 6, table_off[1]);
    set16(out, 8, table_off[2]);
    set16(out, 10, table_off[3]);
    set16(out, 12, callee_off);
    set16(out, 14, line_off);
    set16(out, 16, chan_off);
    out.insert(out.end(), r.tail.begin(), r.tail.end());
}

std::vector<uint8_t> assembler::build_image() {
    std::vector<uint8_t> img(areas_start, 0);
    std::memcpy(img.data(), magic_, 4);
    set32(img, 4, version_);
    set32(img, 24, header24_);
    // Header entry.
    uint32_t entry_routine = 0, entry_offset = 0;
    if (entry_) {
        callee_key k = resolve_code_ref(*entry_, entry_->pos);
        entry_routine = k.routine;
        entry_offset = code_ref_offset(k);
    } else if (!routines_.empty()) {
        callee_key k{0, SIZE_MAX, 0};
        for (size_t i = 0; i < routines_[0]->code.size(); i++)
            if (routines_[0]->code[i].kind == code_item::k_prologue) {
                k = {0, i, 0};
                break;
            }
        entry_offset = code_ref_offset(k);
    }
    set16(img, 28, entry_offset);
    set16(img, 30, entry_routine);
    for (auto& [n, c] : usage_) {
        callee_key k = resolve_code_ref(c, c.pos);
        set16(img, header_size + 4 * n, code_ref_offset(k));
        set16(img, header_size + 4 * n + 2, k.routine);
    }
    // String literal area.
    for (const auto& s : strings_) {
        // A block is two 4-byte words, the second being the length, then the bytes and zero
        // padding to a multiple of 4 counted from areas_start. A 5-byte string takes 8 + 5 + 3 =
        // 16 bytes.
        put32(img, 2);
        put32(img, uint32_t(s.size()));
        img.insert(img.end(), s.begin(), s.end());
        while ((img.size() - areas_start) % 4) img.push_back(0);
    }
    for (uint64_t c : numbers_) {
        put32(img, uint32_t(c));
        put32(img, uint32_t(c >> 32));
    }
    for (const auto& p : pointers_) put32(img, p.raw ? p.value : block_offset_[p.block] + 4);
    size_t table = img.size();
    // Space for the routine table comes before the records, and an entry is filled in when the end
    // of the image has reached the start of its record.
    img.resize(img.size() + 4 * routines_.size());
    for (size_t i = 0; i < routines_.size(); i++) {
        set32(img, table + 4 * i, uint32_t(img.size()));
        img.insert(img.end(), routines_[i]->out.begin(), routines_[i]->out.end());
    }
    set32(img, 8, s2_);
    set32(img, 12, s3_);
    set32(img, 16, s4_);
    set32(img, 20, uint32_t(4 * routines_.size()));
    set32(img, 32, s8v_);
    set32(img, 36, s9v_);
    return img;
}

}  // namespace asm_impl
