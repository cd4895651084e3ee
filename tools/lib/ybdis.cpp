// The disassembler: image bytes to the text form of docs/assembly.md.
//
// It prints the everyday form (names, inline literals, labels, line
// directives) wherever that gives the same bytes back, and the exact form
// elsewhere. To be sure, it assembles its own output and compares the
// result part by part with the image; a part that differs is printed again
// one step more explicitly (explicit literal areas and bases, explicit
// descriptor and callee tables, forced widths, a raw line table, a raw
// record), and an image that cannot be described at all is printed as raw
// bytes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <set>

#include "bcode.h"
#include "bif_names.h"
#include "bifs/bif_shapes.h"
#include "bound.h"
#include "image_view.h"
#include "ybasm.h"

using namespace bcode;

namespace {

// The longest piece, a comma, a space and 0xFF, is six characters and a terminator, which fits in
// buf. With n = 0 the result is empty.
std::string hex_bytes(const uint8_t* p, size_t n) {
    std::string s;
    char buf[8];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(buf, sizeof buf, "%s0x%02X", i ? ", " : "", p[i]);
        s += buf;
    }
    return s;
}

// Raw bytes as statements of 16 bytes each.
void put_raw(std::string& out, const char* word, const uint8_t* p, size_t n, const char* indent) {
    // 40 bytes give rows of 16, 16 and 8. With n = 0 nothing is written, so a caller that needs
    // the bare statement has to add it.
    for (size_t i = 0; i < n; i += 16) {
        out += indent;
        out += word;
        out += ' ';
        out += hex_bytes(p + i, std::min<size_t>(16, n - i));
        out += '\n';
    }
}

// Turns a name from a line table into one usable as a routine name: letters are lowered, and a run
// of other characters becomes one underscore, dropped at either end. "Main Loop-2!" gives
// main_loop_2 and "2nd Pass" gives r_2nd_pass. A name of signs alone gives an empty string, and
// different names can meet in one result; analyse() handles both.
std::string sanitize(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c)) out += char(std::tolower(c));
        else if (!out.empty() && out.back() != '_') out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    if (!out.empty() && std::isdigit(static_cast<unsigned char>(out[0]))) out = "r_" + out;
    return out;
}

int table_of_letter(char c) { return c == 'N' || c == 'I' ? 0 : c == 'S' ? 1 : c == 'A' ? 2 : 3; }

struct var_name {
    std::string name;
    char type = 0;   // N S A B, 0 = any table
};

// One decoded piece of code.
struct unit {
    // The units of a routine follow one another without gap or overlap from code_start to
    // code_end, so printing them in turn covers each code byte once.
    enum kind_t { u_prologue, u_instr, u_raw } kind = u_raw;
    uint32_t off = 0, len = 0;
    // Prologue.
    prologue_info pro;
    bool pro_nice = false;
    std::string pro_text;                       // declarations, when nice
    // The key is the whole descriptor, so an operand's table entry can be looked up here directly.
    // The names apply from this prologue until the next one that prints as declarations.
    std::map<uint32_t, var_name> vars;          // kind | offset << 16 -> name
    // Instruction.
    const op_info* op = nullptr;
    struct opnd {
        char table = 0;     // N S A B; 0 = not known
        uint32_t entry = 0;
    };
    // Operands in the order of the code bytes. An `entry` counts from 1, as the stored tables do.
    std::vector<opnd> ops;
    bool has_branch = false;
    // Counted from the end of the instruction, not from its start.
    int32_t branch = 0;
    int width = 0;                               // branch, table entry or callee width
    // Each offset here is counted from the end of its own entry, so equal offsets in two entries
    // mean different targets.
    std::vector<int32_t> table;                  // computed-branch offsets
    uint32_t base = 0;
    uint32_t callee = 0;
    int bif = -1;
    std::string args_seen;                       // operand tables as decoded from the image
};

struct line_dir {
    uint32_t pos;
    std::string text;
    uint32_t first_end = 0;   // a first step's end: the line may move there
};

struct routine_info {
    std::string name;
    bool structured = false;
    uint32_t cb = 0;                 // code base (image offset)
    uint32_t code_end = 0;
    std::vector<unit> units;
    // A label can be printed only at one of these offsets. A branch into the middle of a unit is
    // printed as a signed distance instead.
    std::set<uint32_t> starts;       // unit starts and code_end
    bool auto_lines = false;
    std::vector<line_dir> lines;
    bool explicit_endtable = false;
    uint32_t first_nice_prologue = UINT32_MAX;
    std::set<uint32_t> labels;
    // Index 0 is a filler, so an operand's entry number can be used as the index unchanged.
    std::vector<std::vector<uint32_t>> tables;   // [4][entry] descriptor
    // Only the lowest entry holding a descriptor may be printed by name or literal. A higher
    // duplicate prints as #n, because the name would lead back to the lowest one.
    std::vector<std::unordered_map<uint32_t, uint32_t>> lowest;   // [4] descriptor -> lowest entry
    std::map<uint32_t, size_t> unit_at;          // code offset -> unit
    uint32_t auto_body = 0;
    uint32_t tail_at = 0;            // code-base-relative start of the tail
    uint32_t callees = 0;            // callee entries printed (the rest is tail)
};

// run() analyses the image once, then renders, assembles and compares in rounds. The analysis
// stays fixed between rounds; only the escalation flags and level_ change, and they move in one
// direction, towards plainer text. The image is held by reference and must outlive the object.
class disassembler {
public:
    disassembler(const std::vector<uint8_t>& img, const dis_options& o) : img_(img), opt_(o) {}
    std::string run();

private:
    void analyse();
    void analyse_literals();
    void analyse_routine(size_t i);
    void analyse_lines(size_t i, routine_info& ri);
    bool decode_instr(size_t i, routine_info& ri, uint32_t p, uint32_t limit, unit& u);
    std::optional<std::string> prologue_args_at(uint32_t routine, uint32_t off);
    // The running numbers behind the variable names of a routine's
    // prologues (n1, s1, a1, b1, t1, ch1), carried from one to the next.
    struct var_numbering {
        int num = 0, str = 0, num_array = 0, str_array = 0, reserved = 0, channel = 0;
    };
    bool nice_prologue(unit& u, var_numbering& names);
    std::string render();
    void render_routine(size_t i, std::string& out);
    std::string code_ref(uint32_t routine, uint32_t off, bool numeric_only);
    bool code_ref_is_named(uint32_t routine, uint32_t off);
    // `dest`: the instruction writes this operand, so a literal is shown
    // by its descriptor (the assembler refuses a literal there).
    std::string operand_text(size_t ri_index, const std::map<uint32_t, var_name>* scope, const unit::opnd& o,
                             bool assembler_knows, bool dest = false);
    std::string desc_text(uint32_t d);
    bool number_literal(uint32_t kind, uint32_t off, uint64_t& cell);
    bool string_literal(uint32_t kind, uint32_t off, std::string& text);
    uint32_t canonical_number_desc(size_t i);
    bool canonical_string_desc(size_t entry, uint32_t& d);
    bool assembler_knows_call(size_t i, const unit& u, std::string& shape);
    bool assembler_knows_bif(int n, std::string& shape);
    std::string raw_image_text(const std::string& why);

    const std::vector<uint8_t>& img_;
    dis_options opt_;
    image_view v_;
    // Escalation.
    bool raw_image_ = false;
    std::string raw_why_;
    bool explicit_literals_ = false, explicit_bases_ = false, numeric_refs_ = false;
    // One level per routine, each including those before it: 0 is the everyday form, 1 adds
    // explicit tables, 2 forces widths, 3 gives the line table as bytes, 4 gives the whole record
    // as bytes.
    std::vector<int> level_;
    // Literal areas.
    std::vector<uint32_t> block_off_;
    std::vector<std::string> block_text_;
    std::map<uint32_t, size_t> block_at_;
    // Text to the lowest block that holds it. Only that block may be printed as a quoted literal.
    std::map<std::string, size_t> first_block_;
    std::vector<uint64_t> cells_;
    std::map<uint64_t, size_t> first_cell_;
    std::vector<uint32_t> ptrs_;
    bool ptrs_regular_ = true;
    std::map<size_t, size_t> ptr_of_block_;
    // Routines.
    std::vector<routine_info> ri_;
    std::vector<std::set<uint32_t>> entry_points_;
    // Entries each table has used so far in the routine being printed, in
    // the order the assembler will meet them.
    std::set<uint32_t> seen_[4];
};

// ---------------------------------------------------------------- analysis

void disassembler::analyse_literals() {
    // Splits the three literal areas into blocks, cells and pointers and builds the reverse maps
    // that the literal printers use. Something the text form cannot restate, such as a partial
    // block or padding that is not zero, makes the whole image raw, and the rest of the analysis
    // is skipped.
    uint32_t at = 0;
    while (at < v_.s2) {
        if (v_.s2 - at < 8) {
            raw_why_ = "the string literal area does not end on a block";
            raw_image_ = true;
            return;
        }
        const uint8_t* p = v_.at(v_.strings_at + at);
        uint32_t refcnt = rd32(p), len = rd32(p + 4);
        // A length of 6 pads to 8, making a block of 16 bytes. The 64-bit sum keeps a length near
        // the 32-bit limit from wrapping to a small one that would pass the next test.
        uint64_t padded = (uint64_t(len) + 3) & ~uint64_t(3);
        if (refcnt != 2 || 8 + padded > v_.s2 - at) {
            raw_why_ = "string literal block at area offset " + std::to_string(at) + " is not a stored literal";
            raw_image_ = true;
            return;
        }
        for (uint64_t k = len; k < padded; k++)
            if (p[8 + k]) {
                raw_why_ = "string literal padding is not zero";
                raw_image_ = true;
                return;
            }
        block_at_[at] = block_off_.size();
        block_off_.push_back(at);
        std::string text(reinterpret_cast<const char*>(p + 8), len);
        // emplace keeps the first block when a text occurs twice. The string is built with its
        // length, so zero bytes inside it survive.
        first_block_.emplace(text, block_text_.size());
        block_text_.push_back(text);
        at += uint32_t(8 + padded);
    }
    if (v_.s3 % 8 || v_.s4 % 4) {
        raw_why_ = "literal area sizes are not whole cells or entries";
        raw_image_ = true;
        return;
    }
    for (uint32_t x = 0; x < v_.s3; x += 8) {
        // Cells are keyed by their 64 bits, not by numeric value, so two cells count as equal only
        // if their bytes are the same.
        uint64_t c = uint64_t(rd32(v_.at(v_.numbers_at + x))) | (uint64_t(rd32(v_.at(v_.numbers_at + x + 4))) << 32);
        first_cell_.emplace(c, cells_.size());
        cells_.push_back(c);
    }
    for (uint32_t y = 0; y < v_.s4; y += 4) ptrs_.push_back(rd32(v_.at(v_.pointers_at + y)));
    // Regular means entry j points at the length word of block j. Blocks at 0 and 16 then have the
    // pointers 4 and 20, and the table need not be printed even when the literals are explicit.
    ptrs_regular_ = ptrs_.size() == block_off_.size();
    for (size_t j = 0; ptrs_regular_ && j < ptrs_.size(); j++)
        if (ptrs_[j] != block_off_[j] + 4) ptrs_regular_ = false;
    // The entry that `"text"` stands for: the assembler's rule.
    for (size_t j = 0; j < ptrs_.size(); j++) {
        // Pointers that miss a block, or hit a later duplicate of a text, cannot stand for a
        // quoted literal and are passed over. Where several entries point at one block, the first
        // is kept.
        uint32_t v = ptrs_[j];
        if (v < 4) continue;
        auto b = block_at_.find(v - 4);
        if (b == block_at_.end()) continue;
        if (first_block_[block_text_[b->second]] != b->second) continue;
        ptr_of_block_.emplace(b->second, j);
    }
}

// The argument letters of the prologue at a code position taken from a table, which may hold
// anything, so both numbers are checked. An empty string is a good answer, a prologue without
// arguments; nullopt means no prologue could be read there.
std::optional<std::string> disassembler::prologue_args_at(uint32_t routine, uint32_t off) {
    if (routine >= v_.records.size()) return std::nullopt;
    const record_view& r = v_.records[routine];
    if (!r.structured || off < code_start || off >= r.code_end) return std::nullopt;
    prologue_info pi = decode_prologue(v_.at(r.start + 4 + off), r.code_end - off);
    if (!pi.error.empty()) return std::nullopt;
    return pi.args;
}

// Decodes one instruction at p without going past `limit`, where a label or a line directive may
// have to be printed. It accepts only encodings that the text form can restate. On false `u` may
// be half filled, so the caller must drop it and emit raw bytes.
bool disassembler::decode_instr(size_t i, routine_info& ri, uint32_t p, uint32_t limit, unit& u) {
    const uint8_t* code = v_.at(ri.cb);
    u.kind = unit::u_instr;
    u.off = p;
    u.op = op_by_byte(code[p]);
    if (!u.op) return false;
    uint32_t q = p + 1;
    const record_view& rec = v_.records[i];
    // Reads one operand and advances q. The letter chooses the table; a letter that has none
    // leaves the operand untyped and allows just the one-byte form.
    auto operand = [&](char t) -> bool {
        if (q >= limit) return false;
        uint8_t b = code[q];
        int tab = t == 'N' || t == 'I' ? 0 : t == 'S' ? 1 : t == 'A' ? 2 : t == 'B' ? 3 : -1;
        char table = tab < 0 ? 0 : "NSAB"[tab];
        if (b < 0x80) {
            u.ops.push_back({table, b});
            q++;
            return true;
        }
        // The first byte of a two-byte operand is also an entry number, and that entry must be of
        // kind 64.
        if (tab < 0 || b >= 0xC0 || b > rec.table_count[tab]) return false;
        if ((ri.tables[size_t(tab)][b] & 0xFFFF) != 64) return false;
        if (q + 2 > limit) return false;
        // The bytes 0x80 0x80 give 128 + 64 = entry 192, and 0x81 0x00 gives 256 + 64 = 320. 0x80
        // 0x7F would give 191, which is refused below.
        uint32_t e = (((b & 0x3Fu) << 8) | code[q + 1]) + 64;
        if (e < 192) return false;   // not the form the assembler writes
        u.ops.push_back({table, e});
        q += 2;
        return true;
    };
    // Does not insist on the shortest width; the caller decides. A call can print its width, so it
    // keeps the one found, while a computed branch has no place for the widths of its base and
    // count and must refuse longer ones.
    auto unsigned_min = [&](uint32_t& v, int& w) -> bool {
        if (!get_unsigned(code + q, limit - q, v, w)) return false;
        q += uint32_t(w);
        return true;
    };
    // Used when the callee's arguments are unknown, so the operand count is too. Bytes below 0x80
    // are taken as operands until a byte that could start an instruction, an entry point or the
    // limit.
    auto loose_operands = [&]() {
        while (q < limit && code[q] < 0x80 && !entry_points_[i].count(q)) {
            u.ops.push_back({0, code[q]});
            q++;
        }
    };
    std::string shape = u.op->shape;
    if (shape == "o") {
        int w;
        if (!get_signed(code + q, limit - q, u.branch, w)) return false;
        u.has_branch = true;
        u.width = w;
        q += uint32_t(w);
    } else if (shape == "NuuT") {
        if (!operand('N')) return false;
        uint32_t n;
        int w;
        if (!unsigned_min(u.base, w) || w != unsigned_width(u.base)) return false;
        if (!unsigned_min(n, w) || w != unsigned_width(n)) return false;
        if (n > 0x3FFF) return false;
        // One width serves the whole table. It is guessed from the first entry's top bit, and the
        // loop below refuses the instruction if another entry disagrees.
        u.width = 1;
        if (n && q < limit && code[q] >= 0x80) u.width = 2;
        if (uint64_t(q) + uint64_t(n) * uint32_t(u.width) > limit) return false;
        for (uint32_t k = 0; k < n; k++) {
            int32_t v;
            int ww;
            if (!get_signed(code + q, limit - q, v, ww) || ww != u.width) return false;
            u.table.push_back(v);
            q += uint32_t(u.width);
        }
    } else if (shape == "NNNNo") {
        for (int k = 0; k < 4; k++)
            if (!operand('N')) return false;
        int w;
        if (!get_signed(code + q, limit - q, u.branch, w)) return false;
        u.has_branch = true;
        u.width = w;
        q += uint32_t(w);
    } else if (shape == "u*") {
        int w;
        if (!unsigned_min(u.callee, w)) return false;
        u.width = w;
        std::optional<std::string> args;
        // A callee number past the table leaves `args` unset, and the operands are then read
        // loosely.
        if (u.callee < rec.callee_count) {
            const uint8_t* c = v_.at(ri.cb + rec.field[4] + 4 * u.callee);
            args = prologue_args_at(rd16(c + 2), rd16(c));
        }
        if (args) {
            for (char a : *args)
                if (!operand(a)) return false;
            u.args_seen = *args;
        } else {
            loose_operands();
            u.args_seen.assign(u.ops.size(), '?');
        }
    } else if (shape == "b*") {
        if (q >= limit) return false;
        // The second bif opcode reaches the upper numbers: a byte of 100 after it means bif 356.
        u.bif = code[q] + (u.op->byte == opc_bif2 ? 256 : 0);
        q++;
        // A built-in shape comes first, and the prologue named by the usage table is tried only
        // when there is none. A '?' in the letters is an operand without a known table.
        std::optional<std::string> args;
        if (const char* s = bif_shape(u.bif)) {
            args = s;
        } else {
            const uint8_t* e = v_.at(header_size + 4 * uint32_t(u.bif));
            if (rd16(e)) args = prologue_args_at(rd16(e + 2), rd16(e));
        }
        if (args) {
            for (char a : *args)
                if (!operand(a == '?' ? 0 : a)) return false;
            u.args_seen = *args;
        } else {
            loose_operands();
            u.args_seen.assign(u.ops.size(), '?');
        }
    } else if (shape == "E") {
        // The operand is optional. It is present when the next byte is below 0x80 and nothing
        // enters the code there.
        if (q < limit && code[q] < 0x80 && !entry_points_[i].count(q)) operand('I');
    } else if (shape == "ADN" || shape == "BDS") {
        // One array operand, then one or more others whose number is not stored. They are first
        // read as number entries, and the last is then given the table of the shape's third
        // letter: for BDS the bytes 3, 1, 2, 5 become B 3, N 1, N 2 and S 5.
        if (!operand(shape[0])) return false;
        size_t first = u.ops.size();
        while (q < limit && code[q] < 0x80 && !entry_points_[i].count(q)) operand('I');
        if (u.ops.size() == first) return false;
        u.ops.back().table = shape[2];
    } else {
        for (char c : shape)
            if (!operand(c)) return false;
    }
    u.len = q - p;
    return true;
}

// Writes the prologue as declarations and fills u.vars with the frame position of each name. It
// returns false when the declarations would not give the same bytes back, for instance for a width
// that is not the shortest, since they have no way to show it. pro_text is set only on success.
bool disassembler::nice_prologue(unit& u, var_numbering& names) {
    const prologue_info& pi = u.pro;
    if (!pi.error.empty() || !pi.end_item) return false;
    std::string text;
    char buf[96];
    uint32_t kind_of_part = 8;
    for (size_t k = 0; k < pi.parts.size(); k++) {
        const prologue_part& part = pi.parts[k];
        // The last part is the routine's own frame; those before it are shared parts.
        bool own = k + 1 == pi.parts.size();
        if (part.c_width != unsigned_width(part.c) || part.n_width != unsigned_width(part.n) ||
            part.m_width != unsigned_width(part.m))
            return false;
        // The size that follows from the declarations; another one is printed as a `size` line.
        // Three cells and slots together give (36 + 24) / 2 = 30.
        uint32_t computed = (36 + 8 * (part.cells + part.slots)) / 2;
        if (uint64_t(part.cells) + part.slots > 100000) return false;
        if (part.c != computed) {
            std::snprintf(buf, sizeof buf, "          size %u\n", part.c);
            text += buf;
        }
        uint32_t cell_kind = 8, ref_kind = 24;
        bool usable = true, refs_usable = true;
        if (!own) {
            // Shared kinds 9, 10 and 11 are addressed through the descriptor kinds 72, 80 and 88.
            // Variables of another shared kind are still declared, but operands cannot use their
            // names, and references in a shared part get no name either.
            uint8_t sk = pi.shared_kinds[k];
            refs_usable = false;
            if (sk >= 9 && sk <= 11) cell_kind = 72 + 8u * (sk - 9u);
            else usable = false;
        }
        (void)kind_of_part;
        uint32_t fsize = 2 * part.c;
        uint32_t cell = 0, slot = 0;
        auto cell_name = [&](const std::string& n, char t) {
            // Cells are counted down from the frame's end and slots up from 40. For a size of 30,
            // which is 60 bytes, with two cells and one slot, the cells lie at 56 and 48 and the
            // slot at 40.
            int64_t off = int64_t(fsize) - 4 - 8 * int64_t(cell);
            if (usable && off >= 0 && off <= 0xFFFF) u.vars[cell_kind | (uint32_t(off) << 16)] = {n, t};
            // Counts even when no name was recorded, or the later cells would be given wrong
            // offsets.
            cell++;
        };
        auto slot_name = [&](const std::string& n, char t, bool ref) {
            uint32_t off = 40 + 8 * slot;
            if (off <= 0xFFFF && (ref ? refs_usable : usable)) u.vars[(ref ? ref_kind : cell_kind) | (off << 16)] = {n, t};
            slot++;
        };
        if (part.n) {
            text += "          num ";
            for (uint32_t j = 0; j < part.n; j++) {
                std::string n = "n" + std::to_string(++names.num);
                text += (j ? ", " : "") + n;
                cell_name(n, 'N');
            }
            text += "\n";
        }
        if (part.m) {
            text += "          str ";
            for (uint32_t j = 0; j < part.m; j++) {
                std::string n = "s" + std::to_string(++names.str);
                text += (j ? ", " : "") + n;
                slot_name(n, 'S', false);
            }
            text += "\n";
        }
        bool seen_ref = false;
        for (const prologue_item& it : part.items) {
            std::string line;
            bool is_ref = false, is_owned_slot = false;
            switch (it.code) {
            case item_none: line = "pad"; break;
            case item_str_len: {
                std::string n = "s" + std::to_string(++names.str);
                line = "str " + n + "*" + std::to_string(it.value);
                slot_name(n, 'S', false);
                is_owned_slot = true;
                break;
            }
            case item_num_array: case item_str_array: {
                bool num = it.code == item_num_array;
                std::string n = num ? "a" + std::to_string(++names.num_array) : "b" + std::to_string(++names.str_array);
                line = (num ? "numarr " : "strarr ") + n + "(";
                for (size_t d = 0; d < it.dims.size(); d++) {
                    int64_t lo = it.dims[d].first;
                    // Bounds are stored as a lower bound and a count: 0 and 11 print as "0 to 10".
                    // The sum is made in 64 bits so a large count cannot overflow.
                    int64_t hi = lo + int64_t(it.dims[d].second) - 1;
                    line += (d ? ", " : "") + std::to_string(lo) + " to " + std::to_string(hi);
                }
                line += ")";
                // The length is shown only if it differs from the default, 0 for number arrays and
                // 0x7FFFFFFF for string arrays.
                if (it.maxlen != (num ? 0u : 0x7FFFFFFFu)) line += "*" + std::to_string(it.maxlen);
                slot_name(n, num ? 'A' : 'B', false);
                is_owned_slot = true;
                break;
            }
            case item_val_num: {
                std::string n = "n" + std::to_string(++names.num);
                line = "val num " + n;
                cell_name(n, 'N');
                break;
            }
            case item_channel: {
                if (!own || it.value_width != unsigned_width(it.value)) return false;
                std::string n = "ch" + std::to_string(++names.channel);
                line = "channel " + n + " " + std::to_string(it.value);
                cell_name(n, 'N');
                break;
            }
            case item_val_str: case item_val_num_array: case item_val_str_array:
            case item_ref_num: case item_ref_str: case item_ref_num_array: case item_ref_str_array:
            case item_result_num: case item_result_str: {
                char t = item_arg(it.code);
                std::string n = t == 'N' ? "n" + std::to_string(++names.num) : t == 'S' ? "s" + std::to_string(++names.str)
                              : t == 'A' ? "a" + std::to_string(++names.num_array) : "b" + std::to_string(++names.str_array);
                const char* tw = t == 'N' ? "num " : t == 'S' ? "str " : t == 'A' ? "numarr " : "strarr ";
                // These range tests, and the one for is_ref, rely on the numeric order of the item
                // codes: val, then ref, then result.
                const char* mode = it.code <= item_val_str_array ? "val " : it.code <= item_ref_str_array ? "ref " : "result ";
                line = std::string(mode) + tw + n;
                is_ref = it.code >= item_ref_num;
                is_owned_slot = !is_ref;
                slot_name(n, t, is_ref);
                break;
            }
            case item_reserve: {
                if (it.value_width != unsigned_width(it.value)) return false;
                is_ref = true;
                // Names are made for up to 64 reserved slots. Otherwise only the number is
                // printed, and the slot counter still moves on so that later slots keep their
                // offsets.
                if (it.value == 0 || it.value > 64) {
                    line = "reserve " + std::to_string(it.value);
                    slot += it.value;
                } else {
                    line = "reserve ";
                    for (uint32_t j = 0; j < it.value; j++) {
                        std::string n = "t" + std::to_string(++names.reserved);
                        line += (j ? ", " : "") + n;
                        slot_name(n, 0, true);
                    }
                }
                break;
            }
            default: return false;
            }
            // An owned slot declared after a reference or a reserved slot sends the whole prologue
            // to raw bytes.
            if (is_owned_slot && seen_ref) return false;
            if (is_ref) seen_ref = true;
            text += "          " + line + "\n";
        }
        if (!own) text += "          shared " + std::to_string(pi.shared_kinds[k]) + "\n";
    }
    u.pro_text = text;
    return true;
}

// Turns the line table into directives by replaying it: `emitted` is the code position reached,
// `line` the current line and `inc` the increment in force. A table that departs from the single
// form the directives stand for makes this return with auto_lines false, and the table is then
// printed as bytes.
void disassembler::analyse_lines(size_t i, routine_info& ri) {
    const record_view& rec = v_.records[i];
    uint32_t lt = rec.code_end, lt_end = rec.field[0] + 4u;
    std::string err;
    std::vector<line_entry> es = decode_line_table(v_.at(ri.cb + lt), lt_end - lt, err, false);
    ri.auto_lines = false;
    ri.lines.clear();
    if (!err.empty() || es.empty() || es.back().b0 != ln_end) return;
    uint32_t total = 0;
    for (auto& e : es) total += e.len;
    // The decoded entries must account for each byte of the table, or bytes after the end marker
    // would be lost.
    if (total != lt_end - lt) return;
    uint32_t emitted = 0, line = 0, inc = 0;
    bool inc_known = true, open = false, absorbed = false;
    auto is_inc = [](uint8_t b) { return b <= ln_long_increment_last; };
    auto is_step = [](uint8_t b) { return b >= ln_step; };
    std::vector<line_dir> dirs;
    for (size_t k = 0; k + 1 < es.size(); k++) {
        const line_entry& e = es[k];
        uint8_t b = e.b0;
        if (is_inc(b)) {
            // An increment has to stand right before a step, in the short form up to 0x7F, and
            // must change the value in force. The directives cannot show one that breaks this.
            if (k + 1 >= es.size() || !is_step(es[k + 1].b0)) return;
            if ((b <= ln_increment_last) != (e.value <= 0x7F)) return;
            if (inc_known && inc == e.value) return;
            inc = e.value;
            inc_known = true;
            absorbed = true;
            continue;
        }
        if (is_step(b)) {
            // A step has its short form up to 0x1F, and a longer encoding of such a value is
            // refused. A step of zero would cover no code.
            if ((b < ln_long_step) != (e.value <= 0x1F) || e.value == 0) return;
            if (!inc_known) return;
            (void)absorbed;
            absorbed = false;
            uint64_t L = uint64_t(line) + inc;
            uint32_t a = emitted, bb = emitted + e.value;
            if (L > 0x7FFFFFFF) return;
            if (bb < code_start || bb > ri.code_end) return;
            if (a != 0 && a < code_start) return;
            dirs.push_back({a, "line " + std::to_string(L), a == 0 ? bb : 0});
            line = uint32_t(L);
            emitted = bb;
            open = true;
            continue;
        }
        if (b == ln_unitname || b == ln_routinename) {
            dirs.push_back({emitted, std::string(b == ln_unitname ? "unitname " : "routinename ") + quote_string(e.name)});
            // A name restarts the line count, and the increment counts as unknown until the table
            // states one; a step before that ends the replay.
            line = 0;
            inc_known = false;
            open = false;
            continue;
        }
        // Built from the definition file with only LN_MARK producing rows, so a marker added there
        // is known here without a change. The other macros expand to nothing.
        static const std::map<uint8_t, const char*> markers = {
#define LN_RANGE(name, first, last)
#define LN_MARK(byte, name) {byte, #name},
#define LN_END(byte, name)
#define LN_NAME(byte, name)
#include "vm/line_table.def"
#undef LN_RANGE
#undef LN_MARK
#undef LN_END
#undef LN_NAME
        };
        auto m = markers.find(b);
        if (m == markers.end()) return;  // the end before the table's end
        dirs.push_back({emitted, m->second});
    }
    // The last step stops short of the code's end, which the automatic table end would not
    // reproduce, so the end is printed where it falls.
    ri.explicit_endtable = open && emitted < ri.code_end;
    if (ri.explicit_endtable) dirs.push_back({emitted, "endtable"});
    // Position 0 and others below code_start have no unit to be printed at; the first unit takes
    // their directives.
    for (auto& d : dirs)
        if (d.pos < code_start) d.pos = code_start;
    ri.lines = dirs;
    ri.auto_lines = true;
}

// The order matters. The descriptor tables come first because decode_instr() checks entries in
// them, the line directives next because they limit units, then the sweep, and last the names and
// labels, which need the finished units.
void disassembler::analyse_routine(size_t i) {
    routine_info& ri = ri_[i];
    const record_view& rec = v_.records[i];
    ri.structured = rec.structured;
    if (!ri.structured) return;
    ri.cb = rec.start + 4;
    ri.code_end = rec.code_end;
    ri.tables.assign(4, {});
    ri.lowest.assign(4, {});
    uint32_t starts[4] = {rec.field[0] + 4u, rec.field[1] + 4u, rec.field[2] + 4u, rec.field[3] + 4u};
    for (int t = 0; t < 4; t++) {
        ri.tables[size_t(t)].assign(rec.table_count[t] + 1, 0);
        for (uint32_t e = 1; e <= rec.table_count[t]; e++) {
            const uint8_t* d = v_.at(ri.cb + starts[t] + 4 * (e - 1));
            ri.tables[size_t(t)][e] = rd16(d) | (uint32_t(rd16(d + 2)) << 16);
            // Entries are visited in rising order and emplace does not overwrite, so the lowest
            // one stays.
            ri.lowest[size_t(t)].emplace(ri.tables[size_t(t)][e], e);
        }
    }
    ri.auto_body = rec.tables_end;
    ri.tail_at = rec.tables_end;
    analyse_lines(i, ri);
    // No unit may cross an entry point or a directive's position, since labels and directives are
    // printed only between units.
    std::set<uint32_t> bounds = entry_points_[i];
    if (ri.auto_lines)
        for (auto& d : ri.lines) bounds.insert(d.pos);
    bounds.insert(ri.code_end);
    // Sweep.
    const uint8_t* code = v_.at(ri.cb);
    uint32_t p = code_start;
    while (p < ri.code_end) {
        // code_end is in `bounds` and p is below it, so upper_bound() has a result to dereference.
        uint32_t limit = *bounds.upper_bound(p);
        unit u;
        u.off = p;
        // A prologue is looked for only where something enters the code, or at its start.
        // Elsewhere the same bytes are read as instructions.
        if (entry_points_[i].count(p) || p == code_start) {
            u.pro = decode_prologue(code + p, limit - p);
            if (u.pro.error.empty() && u.pro.end_item) {
                u.kind = unit::u_prologue;
                u.len = u.pro.length;
                ri.units.push_back(std::move(u));
                // The length is read back from the stored unit because `u` has been moved from.
                p += ri.units.back().len;
                continue;
            }
        }
        unit in;
        if (decode_instr(i, ri, p, limit, in)) {
            ri.units.push_back(std::move(in));
            p += ri.units.back().len;
            continue;
        }
        // Raw bytes up to the next byte that could start an instruction.
        unit raw;
        raw.kind = unit::u_raw;
        raw.off = p;
        // Takes at least one byte, so the sweep moves on whatever it meets, and at most 16, which
        // is one printed row.
        uint32_t q = p + 1;
        while (q < limit && code[q] < 0x80 && q - p < 16) q++;
        raw.len = q - p;
        ri.units.push_back(std::move(raw));
        p = q;
    }
    for (size_t k = 0; k < ri.units.size(); k++) {
        ri.starts.insert(ri.units[k].off);
        ri.unit_at[ri.units[k].off] = k;
    }
    ri.starts.insert(ri.code_end);
    // Without a channel table nothing marks the callee table's end: the
    // entries the calls use belong to it, anything after them is tail.
    ri.callees = rec.callee_count;
    if (!rec.field[6]) {
        // With five possible entries and the highest call using number 2, three are kept and the
        // tail begins 12 bytes into the callee table.
        uint32_t used = 0;
        for (auto& u : ri.units)
            if (u.kind == unit::u_instr && u.op->byte == opc_call && u.callee < rec.callee_count)
                used = std::max(used, u.callee + 1);
        ri.callees = used;
        ri.auto_body = ri.tail_at = rec.field[4] + 4 * used;
    }
    // The first line's directive reads better after a leading prologue; the
    // step it starts covers the prologue either way.
    if (!ri.units.empty() && ri.units[0].kind == unit::u_prologue)
        for (auto& d : ri.lines)
            if (d.first_end && ri.units[0].off + ri.units[0].len <= d.first_end) d.pos = ri.units[0].off + ri.units[0].len;
    // Names for the prologues that print as declarations.
    var_numbering names;
    for (auto& u : ri.units) {
        if (u.kind != unit::u_prologue) continue;
        u.pro_nice = nice_prologue(u, names);
        if (u.pro_nice && ri.first_nice_prologue == UINT32_MAX) ri.first_nice_prologue = u.off;
    }
    // Labels: entry points other than the first prologue, and branch
    // targets at unit starts.
    for (uint32_t e : entry_points_[i])
        if (e != ri.first_nice_prologue && ri.starts.count(e)) ri.labels.insert(e);
    for (auto& u : ri.units) {
        if (u.kind != unit::u_instr) continue;
        uint32_t end = u.off + u.len;
        if (u.has_branch) {
            // Computed in 64 bits so that a branch to before the code stays negative and fails the
            // test instead of wrapping to a large offset.
            int64_t t = int64_t(end) + u.branch;
            if (t >= code_start && ri.starts.count(uint32_t(t))) ri.labels.insert(uint32_t(t));
        }
        if (!u.table.empty()) {
            // Entries follow the operand bytes; each is relative to its own end.
            int64_t entry_end = int64_t(end) - int64_t(u.table.size() - 1) * u.width;
            // For an instruction ending at 50 with three one-byte entries, the first entry ends at
            // 48, so an offset of 5 there leads to 53.
            for (int32_t o : u.table) {
                int64_t t = entry_end + o;
                if (t >= code_start && ri.starts.count(uint32_t(t))) ri.labels.insert(uint32_t(t));
                entry_end += u.width;
            }
        }
    }
}

// Collects what the whole image says before any routine is taken apart, because a routine's entry
// points are named by the header, the usage table and the callee tables of other routines. When it
// sets raw_image_ the later data stays empty.
void disassembler::analyse() {
    v_.parse(img_);
    if (!v_.header_ok) {
        raw_image_ = true;
        // parse() returns right after reporting what made the header unusable, so the last problem
        // is the reason.
        raw_why_ = v_.problems.empty() ? "damaged header" : v_.problems.back();
        return;
    }
    if (!v_.records_in_order) {
        raw_image_ = true;
        raw_why_ = "routine records are not laid out one after another in table order";
        return;
    }
    analyse_literals();
    if (raw_image_) return;
    size_t n = v_.records.size();
    ri_.assign(n, {});
    level_.assign(n, 0);
    entry_points_.assign(n, {});
    // Drops places that are not code in a structured record, so entry_points_ holds only offsets
    // the sweep can reach.
    auto note = [&](uint32_t r, uint32_t off) {
        if (r < n && v_.records[r].structured && off >= code_start && off < v_.records[r].code_end)
            entry_points_[r].insert(off);
    };
    note(v_.entry_routine, v_.entry_offset);
    for (uint32_t b = 0; b < usage_entries; b++) {
        const uint8_t* e = v_.at(header_size + 4 * b);
        if (rd16(e)) note(rd16(e + 2), rd16(e));
    }
    for (size_t r = 0; r < n; r++) {
        const record_view& rec = v_.records[r];
        if (!rec.structured) continue;
        // Without a channel table some of these may be tail bytes. One that happens to name code
        // only adds a boundary and perhaps a label.
        for (uint32_t k = 0; k < rec.callee_count; k++) {
            const uint8_t* c = v_.at(rec.start + 4 + rec.field[4] + 4 * k);
            note(rd16(c + 2), rd16(c));
        }
    }
    // Names from the line tables.
    std::set<std::string> used;
    for (size_t r = 0; r < n; r++) {
        std::string name;
        const record_view& rec = v_.records[r];
        if (rec.structured) {
            std::string err;
            auto es = decode_line_table(v_.at(rec.start + 4 + rec.code_end), rec.field[0] + 4u - rec.code_end, err);
            std::string unit_name, routine_name;
            for (auto& e : es) {
                // The routine's own part of the name ends before " in ": "TOTAL in REPORT" becomes
                // total. Without " in " the whole name is used.
                if (e.b0 == ln_routinename && routine_name.empty()) routine_name = e.name.substr(0, e.name.find(" in "));
                if (e.b0 == ln_unitname && unit_name.empty()) unit_name = e.name;
            }
            name = sanitize(!routine_name.empty() ? routine_name : unit_name);
        }
        // Names must be unique because references use them. A second "total" in routine 7 becomes
        // total_7, a nameless routine 7 becomes r7, and underscores are added while that is taken
        // too.
        if (name.empty() || used.count(name)) name = (name.empty() ? "r" : name + "_") + std::to_string(r);
        while (used.count(name)) name += "_";
        used.insert(name);
        ri_[r].name = name;
    }
    for (size_t r = 0; r < n; r++) analyse_routine(r);
}

// ---------------------------------------------------------------- printing

uint32_t disassembler::canonical_number_desc(size_t i) {
    // The one descriptor under which cell i may print as a number. Cell 8191 lies at 65528 and
    // fits kind 32; cell 8192 lies at 65536, past 16 bits, and needs kind 48 counted from S8. The
    // UINT32_MAX for a cell out of reach matches no descriptor that number_literal() compares.
    uint32_t x = uint32_t(i) * 8;
    if (x <= 65535) return 32 | (x << 16);
    if (x >= v_.s8 && x - v_.s8 <= 65535) return 48 | ((x - v_.s8) << 16);
    return UINT32_MAX;
}

bool disassembler::canonical_string_desc(size_t j, uint32_t& d) {
    // Tries kind 40, then 48, then 32, and the first whose offset fits 16 bits wins. With S4 and
    // S9 both 40, entry 3 lies at 12 and becomes kind 40, offset 12. The order is part of the
    // result: string_literal() accepts a literal only under this descriptor.
    uint64_t y = uint64_t(j) * 4, s4 = v_.s4, s9 = v_.s9;
    uint64_t region = v_.s3 + y;
    if (y + s9 >= s4 && y + s9 - s4 <= 65535) d = 40 | uint32_t((y + s9 - s4) << 16);
    else if (region >= v_.s8 && region - v_.s8 <= 65535) d = 48 | uint32_t((region - v_.s8) << 16);
    else if (region <= 65535) d = 32 | uint32_t(region << 16);
    else return false;
    return true;
}

bool disassembler::number_literal(uint32_t kind, uint32_t off, uint64_t& cell) {
    uint64_t r;
    if (kind == 32) r = off;
    else if (kind == 48) r = uint64_t(v_.s8) + off;
    else return false;
    if (r % 8 || r >= v_.s3) return false;
    size_t i = size_t(r / 8);
    // A quoted number must lead back to the same bytes. Only the first cell with these bits
    // qualifies, and only through its canonical descriptor; another falls back to the descriptor's
    // text.
    if (first_cell_[cells_[i]] != i) return false;
    if (canonical_number_desc(i) != (kind | (off << 16))) return false;
    cell = cells_[i];
    return true;
}

bool disassembler::string_literal(uint32_t kind, uint32_t off, std::string& text) {
    // The pointer table entry addressed, seen from the constant region.
    uint64_t region;
    // Each kind counts from a different base; all three are brought to an offset from the start of
    // the number area, which the pointer table follows.
    if (kind == 40) region = uint64_t(v_.s3) + v_.s4 - v_.s9 + off;
    else if (kind == 48) region = uint64_t(v_.s8) + off;
    else if (kind == 32) region = off;
    else return false;
    if (region < v_.s3) return false;
    uint64_t y = region - v_.s3;
    if (y % 4 || y >= v_.s4) return false;
    size_t j = size_t(y / 4);
    uint32_t v = ptrs_[j];
    if (v < 4) return false;
    auto b = block_at_.find(v - 4);
    if (b == block_at_.end()) return false;
    size_t block = b->second;
    if (first_block_[block_text_[block]] != block) return false;
    // In a regular table, block and entry numbers are the same. Otherwise the entry that stands
    // for this text is looked up, and SIZE_MAX, which matches no entry, is left when there is
    // none.
    size_t entry = ptrs_regular_ ? block : SIZE_MAX;
    if (!ptrs_regular_) {
        auto pe = ptr_of_block_.find(block);
        if (pe != ptr_of_block_.end()) entry = pe->second;
    }
    if (entry != j) return false;
    uint32_t d;
    if (!canonical_string_desc(j, d) || d != (kind | (off << 16))) return false;
    text = block_text_[block];
    return true;
}

// The low 16 bits are the kind and the high 16 the offset. A kind without a name gets the general
// form, so each descriptor can be written.
std::string disassembler::desc_text(uint32_t d) {
    uint32_t kind = d & 0xFFFF, off = d >> 16;
    if (const char* n = accessor_name(kind)) return std::string(n) + "[" + std::to_string(off) + "]";
    return "desc[" + std::to_string(kind) + ", " + std::to_string(off) + "]";
}

// Tries a variable name, then a literal, then the descriptor, and falls back to #n where these
// could lead to a different entry. Each call also marks the entry in seen_, so operands must be
// printed once and in code order for the guesses on untyped operands to hold.
std::string disassembler::operand_text(size_t r, const std::map<uint32_t, var_name>* scope, const unit::opnd& o,
                                       bool knows, bool dest) {
    std::string idx = "#" + std::to_string(o.entry);
    if (!o.table) {
        // A bif that only skips the operand fixes no table. Pick the table
        // whose entry this is most likely to be: one that meets the entry
        // for the first time in order of use, else one that has met it.
        int pick = -1;
        for (int t = 0; t < 4 && pick < 0; t++) {
            const auto& table = ri_[r].tables[size_t(t)];
            if (o.entry == 0 || o.entry >= table.size() || seen_[t].count(o.entry)) continue;
            // Finds the next number this table would hand out: with 1 and 2 seen it is 3. In a
            // long table 128 to 191 are skipped, since one operand byte reaches 127 and the
            // two-byte form begins at 192.
            uint32_t next = 1;
            while (seen_[t].count(next) || (table.size() > 128 && next >= 128 && next < 192)) next++;
            if (next == o.entry) pick = t;
        }
        for (int t = 0; t < 4 && pick < 0; t++)
            if (seen_[t].count(o.entry)) pick = t;
        if (pick < 0) return idx;
        unit::opnd typed = o;
        typed.table = "NSAB"[pick];
        // The table was only guessed, so `knows` is false and the text carries a prefix such as
        // "N:".
        return operand_text(r, scope, typed, false, dest);
    }
    int tab = table_of_letter(o.table);
    seen_[tab].insert(o.entry);
    const auto& table = ri_[r].tables[size_t(tab)];
    if (o.entry == 0 || o.entry >= table.size()) return idx;
    uint32_t d = table[o.entry];
    uint32_t kind = d & 0xFFFF, off = d >> 16;
    if (kind == 64) return idx;
    // A duplicate descriptor: its text would lead to the lowest entry, so the number is printed.
    if (ri_[r].lowest[size_t(tab)][d] != o.entry) return idx;
    std::string prefix = knows ? "" : std::string(1, o.table) + ":";
    if (scope) {
        auto it = scope->find(d);
        if (it != scope->end()) {
            // A name belonging to another table is passed over, and the descriptor is printed with
            // its own table instead. A reserved name fits any table and may need the prefix to say
            // which.
            if (it->second.type == o.table) return it->second.name;
            if (it->second.type == 0) return prefix + it->second.name;
        }
    }
    uint64_t cell;
    if (!dest && o.table == 'N' && number_literal(kind, off, cell)) return format_cell(cell);
    std::string text;
    if (!dest && o.table == 'S' && string_literal(kind, off, text)) return quote_string(text);
    return prefix + desc_text(d);
}

// A routine at level 4 prints as a raw record and defines no names. Raising one to that level
// therefore turns references to it in other routines into numbers in the next round.
bool disassembler::code_ref_is_named(uint32_t r, uint32_t off) {
    if (r >= ri_.size() || !ri_[r].structured || level_[r] >= 4) return false;
    return off == ri_[r].first_nice_prologue || ri_[r].labels.count(off);
}

// Gives the routine's name for its first declared prologue, a form like total.L120 for a label,
// and otherwise the plain pair, such as "3, 120".
std::string disassembler::code_ref(uint32_t r, uint32_t off, bool numeric_only) {
    if (!numeric_only && r < ri_.size() && ri_[r].structured && level_[r] < 4) {
        if (off == ri_[r].first_nice_prologue) return ri_[r].name;
        if (ri_[r].labels.count(off)) return ri_[r].name + ".L" + std::to_string(off);
    }
    return std::to_string(r) + ", " + std::to_string(off);
}

// Tells whether the printed text itself lets the assembler work out the operand tables. That holds
// for a built-in shape, or for a usage line that names a prologue printed as declarations. If not,
// the operands must carry their table letters.
bool disassembler::assembler_knows_bif(int n, std::string& shape) {
    if (const char* s = bif_shape(n)) {
        shape = s;
        return true;
    }
    const uint8_t* e = v_.at(header_size + 4 * uint32_t(n));
    uint32_t off = rd16(e), r = rd16(e + 2);
    if (!off || numeric_refs_ || !code_ref_is_named(r, off)) return false;
    auto u = ri_[r].unit_at.find(off);
    if (u == ri_[r].unit_at.end()) return false;
    const unit& pu = ri_[r].units[u->second];
    if (pu.kind != unit::u_prologue || !pu.pro_nice) return false;
    shape = pu.pro.args;
    return true;
}

// The last resort, which any image can take. An empty image gets a bare statement, since put_raw()
// writes nothing for it.
std::string disassembler::raw_image_text(const std::string& why) {
    std::string out = "; raw image: " + why + "\n";
    put_raw(out, "rawimage", img_.data(), img_.size(), "");
    if (img_.empty()) out += "rawimage\n";
    return out;
}

// Prints one routine at its current level: directives and units in code order, then explicit
// tables, channels and tail. At level 4, or for a record without structure, the record is bytes
// and nothing else is printed.
void disassembler::render_routine(size_t i, std::string& out) {
    routine_info& ri = ri_[i];
    const record_view& rec = v_.records[i];
    char buf[160];
    std::snprintf(buf, sizeof buf, "routine %s", ri.name.c_str());
    out += buf;
    if (opt_.comments) {
        std::snprintf(buf, sizeof buf, "                ; routine %zu, record at %u", i, rec.start);
        out += buf;
    }
    out += "\n";
    int level = ri.structured ? level_[i] : 4;
    if (level >= 4) {
        if (opt_.comments && !ri.structured) out += "        ; " + rec.why_not + "\n";
        put_raw(out, "record", v_.at(rec.start), rec.end - rec.start, "        ");
        return;
    }
    bool explicit_tables = level >= 1, force_widths = level >= 2, auto_lines = ri.auto_lines && level < 3;
    // Entry numbers are per routine, so what an earlier routine used must not affect the guesses
    // here.
    for (auto& s : seen_) s.clear();
    // Printed only when the stored length differs from the end of the tables found by the
    // analysis.
    if (rec.body_length != ri.auto_body) out += "        bodylength " + std::to_string(rec.body_length) + "\n";
    // The directives at each position, in order.
    std::multimap<uint32_t, std::string> dirs;
    if (auto_lines)
        for (auto& d : ri.lines) dirs.emplace(d.pos, d.text);
    const uint8_t* code = v_.at(ri.cb);
    if (!auto_lines) {
        // The table as raw bytes; lbytes also turns the automatic end off.
        uint32_t lt = rec.code_end, lt_end = rec.field[0] + 4u;
        if (lt_end == lt) dirs.emplace(code_start, "lbytes");
        for (uint32_t k = lt; k < lt_end; k += 16)
            dirs.emplace(code_start, "lbytes " + hex_bytes(code + k, std::min<uint32_t>(16, lt_end - k)));
    }
    // The names in force while printing; null until the first declared prologue, so operands
    // before it print as literals or descriptors.
    const std::map<uint32_t, var_name>* scope = nullptr;
    // Erases what it prints, so after the loop `dirs` holds only directives that belong at the end
    // of the code.
    auto emit_at = [&](uint32_t pos) {
        if (ri.labels.count(pos)) out += "L" + std::to_string(pos) + ":\n";
        auto range = dirs.equal_range(pos);
        for (auto it = range.first; it != range.second; ++it) out += "        " + it->second + "\n";
        dirs.erase(range.first, range.second);
    };
    // Directives before the first unit (position 14 or earlier).
    for (auto& u : ri.units) {
        emit_at(u.off);
        std::string line;
        std::string comment;
        if (u.kind == unit::u_prologue && u.pro_nice) {
            const char* end = u.pro.end_item == item_end_unit ? " unit" : u.pro.end_item == item_end_none ? " none" : "";
            out += std::string("        prologue") + end;
            if (opt_.comments) {
                std::snprintf(buf, sizeof buf, "                 ; %u", u.off);
                out += buf;
            }
            out += "\n" + u.pro_text + "        endprologue\n";
            scope = &u.vars;
            continue;
        }
        if (u.kind == unit::u_instr) {
            const unit& in = u;
            std::string shape = in.op->shape;
            std::string mn = in.op->mnemonic;
            uint32_t end = in.off + in.len;
            auto target = [&](int32_t offv, int64_t from) {
                // A label is used only where one will be printed; other targets keep their signed
                // distance. Negating in 64 bits also covers the lowest 32-bit value.
                int64_t t = from + offv;
                if (t >= code_start && ri.labels.count(uint32_t(t))) return "L" + std::to_string(t);
                return std::string(offv < 0 ? "-" : "+") + std::to_string(offv < 0 ? -int64_t(offv) : int64_t(offv));
            };
            auto ops = [&](size_t from, size_t to, bool knows) {
                std::string s;
                int dest = destination_operand(in.op->byte, in.ops.size());
                for (size_t k = from; k < to; k++)
                    s += (k > from ? ", " : "") + operand_text(i, scope, in.ops[k], knows, int(k) == dest);
                return s;
            };
            if (shape == "o") {
                // The assembler picks the shortest width by itself, so a suffix is needed only for
                // a longer one or when widths are forced.
                bool force = force_widths || in.width != signed_width(in.branch);
                line = mn + (force ? "." + std::to_string(in.width) : "") + " " + target(in.branch, end);
            } else if (shape == "NNNNo") {
                bool force = force_widths || in.width != signed_width(in.branch);
                line = mn + (force ? "." + std::to_string(in.width) : "") + " " + ops(0, 4, true) + ", " +
                       target(in.branch, end);
            } else if (shape == "NuuT") {
                // One byte holds offsets from -64 to 63. A two-byte table needs the suffix only if
                // each of its entries would have fitted in one byte.
                bool need2 = false;
                int64_t entry_end = int64_t(end) - int64_t(in.table.size() - 1) * in.width;
                std::string ts;
                for (int32_t o : in.table) {
                    if (o < -64 || o > 63) need2 = true;
                    ts += ", " + target(o, entry_end);
                    entry_end += in.width;
                }
                bool force = !in.table.empty() && (force_widths || (in.width == 2 && !need2));
                line = mn + (force ? "." + std::to_string(in.width) : "") + " " + ops(0, 1, true) + ", " +
                       std::to_string(in.base) + ts;
            } else if (shape == "u*") {
                bool force = force_widths || in.width != unsigned_width(in.callee);
                std::string callee = "#" + std::to_string(in.callee);
                bool knows = false;
                if (in.callee < rec.callee_count) {
                    const uint8_t* c = v_.at(ri.cb + rec.field[4] + 4 * in.callee);
                    uint32_t off = rd16(c), r = rd16(c + 2);
                    // A name stands for the first callee entry with the same four bytes. A later
                    // duplicate is printed as #n, or the call would come back with a different
                    // number.
                    bool named = code_ref_is_named(r, off), lowest = true;
                    for (uint32_t k = 0; k < in.callee; k++)
                        if (rd32(v_.at(ri.cb + rec.field[4] + 4 * k)) == rd32(c)) lowest = false;
                    bool nice_target = false;
                    if (named) {
                        auto cu = ri_[r].unit_at.find(off);
                        nice_target = cu != ri_[r].unit_at.end() && ri_[r].units[cu->second].kind == unit::u_prologue &&
                                      ri_[r].units[cu->second].pro_nice;
                    }
                    if (named && lowest) {
                        callee = code_ref(r, off, false);
                        knows = nice_target;
                    } else {
                        // call #n sees the callee's prologue only through a named table entry.
                        knows = explicit_tables && named && nice_target;
                    }
                }
                line = mn + (force ? "." + std::to_string(in.width) : "") + " " + callee + "(" +
                       ops(0, in.ops.size(), knows) + ")";
            } else if (shape == "b*") {
                std::string s;
                // The shape must also match the number of operands found; otherwise they are
                // printed with their table letters.
                bool knows = assembler_knows_bif(in.bif, s) && s.size() == in.ops.size();
                line = "bif " + std::to_string(in.bif) + "(" + ops(0, in.ops.size(), knows) + ")";
            } else {
                line = mn;
                if (!in.ops.empty()) line += " " + ops(0, in.ops.size(), true);
            }
            {
                out += "        " + line;
                if (opt_.comments) {
                    // Pads the text so comments begin at column 40, with at least one space after
                    // a longer line, and shows at most eight bytes.
                    size_t col = line.size() + 8;
                    out += std::string(col < 40 ? 40 - col : 1, ' ') + "; " + std::to_string(in.off) + ": " +
                           hex_bytes(code + in.off, std::min<uint32_t>(in.len, 8)) + (in.len > 8 ? ", ..." : "");
                    if (in.bif >= 0)
                        if (const bif_doc* d = bif_doc_of(in.bif)) out += std::string(" (") + d->name + ")";
                }
                out += "\n";
                continue;
            }
        }
        // Raw bytes (also a prologue that does not print as declarations).
        if (opt_.comments) {
            if (u.kind == unit::u_prologue) comment = "prologue: " + (u.pro.error.empty() ? std::string("not in declaration form") : u.pro.error);
            else if (u.kind == unit::u_raw && u.len && !op_by_byte(code[u.off])) comment = std::to_string(u.off) + ": not an instruction";
            else comment = std::to_string(u.off);
            out += "        ; " + comment + "\n";
        }
        put_raw(out, "bytes", code + u.off, u.len, "        ");
    }
    // Labels and directives at the end of the code.
    if (ri.labels.count(ri.code_end) || entry_points_[i].count(ri.code_end)) out += "L" + std::to_string(ri.code_end) + ":\n";
    for (auto& [pos, text] : dirs) out += "        " + text + "\n";
    // States each descriptor by number, so entries no instruction uses keep their place too. Only
    // the callee entries counted as real are listed; what follows them is printed as tail.
    if (explicit_tables) {
        static const char* words[4] = {"ndesc", "sdesc", "nadesc", "sadesc"};
        for (int t = 0; t < 4; t++)
            for (size_t e = 1; e < ri.tables[size_t(t)].size(); e++)
                out += std::string("        ") + words[t] + " " + std::to_string(e) + ", " +
                       desc_text(ri.tables[size_t(t)][e]) + "\n";
        for (uint32_t k = 0; k < ri.callees; k++) {
            const uint8_t* c = v_.at(ri.cb + rec.field[4] + 4 * k);
            out += "        callee " + std::to_string(k) + " = " + code_ref(rd16(c + 2), rd16(c), !code_ref_is_named(rd16(c + 2), rd16(c))) + "\n";
        }
    }
    // The count byte is not printed, because the number of values listed gives it. The second byte
    // and the 16-bit word after it come first, then the signed channel values.
    if (rec.field[6]) {
        const uint8_t* c = v_.at(ri.cb + rec.field[6]);
        out += "        channels " + std::to_string(c[1]) + ", " + std::to_string(rd16(c + 2));
        for (uint32_t k = 0; k < rec.chan_count; k++) out += ", " + std::to_string(int16_t(rd16(c + 4 + 2 * k)));
        out += "\n";
    }
    // Bytes of the extent after the last table belong to no statement above and are kept here.
    uint32_t tail_start = ri.cb + ri.tail_at;
    if (rec.end > tail_start) put_raw(out, "tail", v_.at(tail_start), rec.end - tail_start, "        ");
}

// Builds the text from the analysis and the current flags. Header statements appear only where the
// image differs from the usual value, which keeps ordinary output short.
std::string disassembler::render() {
    if (raw_image_) return raw_image_text(raw_why_);
    std::string out;
    char buf[128];
    if (opt_.comments) {
        std::snprintf(buf, sizeof buf, "; image of %u bytes, %zu routines\n", v_.size(), v_.records.size());
        out += buf;
    }
    if (!v_.magic_ok) out += "magic " + hex_bytes(v_.at(0), 4) + "\n";
    if (v_.version != image_version) out += "version " + std::to_string(v_.version) + "\n";
    if (v_.h24) out += "header24 " + std::to_string(v_.h24) + "\n";
    if (explicit_bases_) out += "s8 " + std::to_string(v_.s8) + "\ns9 " + std::to_string(v_.s9) + "\n";
    out += "entry " + code_ref(v_.entry_routine, v_.entry_offset, numeric_refs_) + "\n";
    for (uint32_t b = 0; b < usage_entries; b++) {
        const uint8_t* e = v_.at(header_size + 4 * b);
        // Tests all four bytes: an entry with offset zero but a routine number is printed as a
        // plain pair, or its bytes would be lost.
        if (!rd32(e)) continue;
        uint32_t off = rd16(e), r = rd16(e + 2);
        out += "usage " + std::to_string(b) + " = " + code_ref(r, off, numeric_refs_ || !off) + "\n";
    }
    // States the literal areas in image order, which fixes the positions of literals no
    // instruction uses. Pointers are added only when they do not follow the blocks one to one, as
    // text where the text leads to that block and as a number otherwise.
    if (explicit_literals_) {
        for (size_t k = 0; k < cells_.size(); k += 8) {
            out += "numbers ";
            for (size_t j = k; j < cells_.size() && j < k + 8; j++) out += (j > k ? ", " : "") + format_cell(cells_[j]);
            out += "\n";
        }
        for (auto& s : block_text_) out += "strings " + quote_string(s) + "\n";
        if (!ptrs_regular_) {
            for (size_t j = 0; j < ptrs_.size(); j++) {
                uint32_t v = ptrs_[j];
                auto b = v >= 4 ? block_at_.find(v - 4) : block_at_.end();
                if (b != block_at_.end() && first_block_[block_text_[b->second]] == b->second)
                    out += "pointers " + quote_string(block_text_[b->second]) + "\n";
                else
                    out += "pointers " + std::to_string(v) + "\n";
            }
        }
    }
    for (size_t i = 0; i < ri_.size(); i++) {
        out += "\n";
        render_routine(i, out);
    }
    return out;
}

// Returns a text only if assembling it gave the same image, or else the raw form. Each round that
// fails must raise at least one level or flag; when nothing is left to raise, or ten rounds have
// passed, the image is printed raw.
std::string disassembler::run() {
    analyse();
    if (raw_image_) return render();
    for (int round = 0; round < 10; round++) {
        std::string text = render();
        asm_result r = assemble(text, "<disassembly>");
        if (r.ok() && r.bytes == img_) return text;
        bool changed = false;
        if (!r.ok()) {
            // Find the routine whose text holds the error and make it plainer.
            int line = r.errors[0].line, at = 1;
            // Counts the lines that begin with "routine " up to the first error; the n-th one is
            // record n, as render() prints them in table order. The other errors wait for the next
            // round.
            size_t routine = SIZE_MAX, pos = 0;
            while (at <= line && pos < text.size()) {
                if (text.compare(pos, 8, "routine ") == 0) routine = routine == SIZE_MAX ? 0 : routine + 1;
                size_t nl = text.find('\n', pos);
                if (nl == std::string::npos) break;
                pos = nl + 1;
                at++;
            }
            if (routine != SIZE_MAX && routine < level_.size() && level_[routine] < 4) {
                level_[routine]++;
                changed = true;
            } else if (!explicit_literals_ || !numeric_refs_ || !explicit_bases_) {
                // The error lies before the first routine, or in one already printed as bytes, so
                // the shared parts are made explicit together.
                explicit_literals_ = numeric_refs_ = explicit_bases_ = true;
                changed = true;
            }
        } else {
            image_view w;
            w.parse(r.bytes);
            // Compares a range of the image with one of the result. The lengths and both ends are
            // checked before memcmp() reads.
            auto same = [&](uint32_t a, uint32_t alen, uint32_t b, uint32_t blen) {
                return alen == blen && b + blen <= r.bytes.size() && a + alen <= img_.size() &&
                       std::memcmp(img_.data() + a, r.bytes.data() + b, alen) == 0;
            };
            if (!w.header_ok) {
                raw_image_ = true;
                raw_why_ = "the structured form did not reproduce the image";
                break;
            }
            if (w.s8 != v_.s8 || w.s9 != v_.s9) {
                if (!explicit_bases_) changed = explicit_bases_ = true;
            }
            // The three literal areas are adjacent, so one comparison covers them.
            if (!same(v_.strings_at, v_.s2 + v_.s3 + v_.s4, w.strings_at, w.s2 + w.s3 + w.s4)) {
                if (!explicit_literals_) changed = explicit_literals_ = true;
            }
            // These ranges hold the word at 24, the entry point and the usage table. A difference
            // here means a name led to another place, so plain numbers are used from now on.
            if (!same(24, 8, 24, 8) || !same(header_size, usage_entries * 4, header_size, usage_entries * 4)) {
                if (!numeric_refs_) changed = numeric_refs_ = true;
            }
            // Literal and header differences shift every record; settle them first.
            for (size_t i = 0; i < v_.records.size() && !changed; i++) {
                bool ok = i < w.records.size() && w.records[i].in_image &&
                          same(v_.records[i].start, v_.records[i].end - v_.records[i].start, w.records[i].start,
                               w.records[i].end - w.records[i].start);
                // Raises one routine per round, because the loop stops once `changed` is set. A
                // difference in length fails the comparison as well.
                if (!ok && level_[i] < 4) {
                    level_[i]++;
                    changed = true;
                }
            }
        }
        if (!changed) {
            raw_image_ = true;
            raw_why_ = "the structured form did not reproduce the image";
            break;
        }
    }
    // Reached when the rounds ran out while each one still changed something.
    if (!raw_image_) {
        raw_image_ = true;
        raw_why_ = "the structured form did not reproduce the image";
    }
    return render();
}

}  // namespace

std::string disassemble(const std::vector<uint8_t>& image, const dis_options& options) {
    disassembler d(image, options);
    return d.run();
}

std::vector<uint8_t> image_from_file_bytes(const std::vector<uint8_t>& file) {
    // A trailer whose image cannot be located is no error here: the reason is dropped and the
    // whole file is handed on, for the image checks to describe.
    if (has_trailer(file)) {
        size_t off, len;
        std::string err;
        if (locate_image(file, off, len, err)) return std::vector<uint8_t>(file.begin() + long(off), file.begin() + long(off + len));
    }
    return file;
}
