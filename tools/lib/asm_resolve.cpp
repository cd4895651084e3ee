// Assembler phase 3: literals collected image-wide and placed, operands
// resolved to descriptor table entries, callees to callee table entries.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "asm_model.h"
#include "bifs/bif_shapes.h"

namespace asm_impl {

// ---------------------------------------------------------------- literals

void assembler::literal_of(operand& o) {
    // Numbers are pooled by their cell, not by numeric value, so an integer cell and a double cell
    // of the same value get separate entries. The operand keeps just the pool index;
    // resolve_operand turns it into a byte offset once the sizes are known.
    if (o.form == operand::number) {
        auto it = number_index_.find(o.cell);
        if (it == number_index_.end()) {
            it = number_index_.emplace(o.cell, numbers_.size()).first;
            numbers_.push_back(o.cell);
        }
        o.literal = int(it->second);
    } else if (o.form == operand::string) {
        // Strings are pooled by content, and the operand's index is the number of the string's
        // block.
        auto it = string_index_.find(o.text);
        if (it == string_index_.end()) {
            it = string_index_.emplace(o.text, strings_.size()).first;
            strings_.push_back(o.text);
        }
        o.literal = int(it->second);
        // An explicit pointer table may already hold an entry for this block. An entry is appended
        // only if there is none, since resolve_operand looks every string up through
        // pointer_of_block_. Without an explicit table, place_literals builds the entries instead.
        if (explicit_pointers_ && !pointer_of_block_.count(it->second)) {
            pointer_of_block_[it->second] = pointers_.size();
            pointers_.push_back({false, 0, it->second});
        }
    }
}

void assembler::collect_literals() {
    // Order of first use: routines in order, their explicit table entries,
    // then their code.
    for (auto& r : routines_) {
        // Operands in explicit entries go through resolve_operand just like those in code, so
        // their literals need pool indices too.
        for (auto& tab : r->explicit_descs)
            for (auto& d : tab) literal_of(d.op);
        for (auto& ci : r->code)
            if (ci.kind == code_item::k_instr)
                for (auto& o : ci.in.ops) literal_of(o);
    }
}

void assembler::place_literals() {
    // Runs after collection is complete and before any operand is resolved: the bases computed
    // here depend on the final pool sizes, and a literal added later would shift them.
    uint32_t off = 0;
    for (const auto& s : strings_) {
        block_offset_.push_back(off);
        // Each block takes 8 bytes plus its text rounded up to a multiple of 4: a 5-byte text
        // takes 8 + 8 = 16 bytes, an empty one just 8.
        off += 8 + uint32_t((s.size() + 3) & ~size_t(3));
    }
    s2_ = off;
    s3_ = uint32_t(numbers_.size() * 8);
    // The implicit table has one pointer per string in block order, so block b gets pointer b.
    if (!explicit_pointers_) {
        pointers_.clear();
        for (size_t b = 0; b < strings_.size(); b++) {
            pointer_of_block_[b] = pointers_.size();
            pointers_.push_back({false, 0, b});
        }
    }
    s4_ = uint32_t(pointers_.size() * 4);
    // S9: the pointer base reaches the last S9 bytes of the pointer table.
    s9v_ = s9_ ? *s9_ : std::min<uint32_t>(s4_, 65536);
    // S8: the second number base covers what neither the first number base
    // nor the pointer base reaches.
    if (s8_) {
        s8v_ = *s8_;
    } else {
        // lo and hi span the offsets that need the second number base. That base is placed at lo,
        // so the span may be at most 65535 for a 16-bit offset to reach hi.
        uint64_t lo = UINT64_MAX, hi = 0;
        // Numbers are 8 bytes apart: index 8191 lies at 65528 and is still within the first base,
        // index 8192 at 65536 is the first that is not.
        for (uint32_t x = 0; x < s3_; x += 8)
            if (x > 65535) { lo = std::min<uint64_t>(lo, x); hi = std::max<uint64_t>(hi, x); }
        for (uint32_t y = 0; y < s4_; y += 4) {
            // Measured from the first number base, the pointer table starts right after the
            // numbers, which is why a number base can also reach a pointer.
            uint64_t region = uint64_t(s3_) + y;
            // Has to stay the same test as in the string case of resolve_operand. If the two
            // differ, a pointer could be left out of the span here and then be found unreachable
            // there.
            bool by40 = y + s9v_ >= s4_ && y + s9v_ - s4_ <= 65535;
            if (!by40 && region > 65535) { lo = std::min(lo, region); hi = std::max(hi, region); }
        }
        s8v_ = lo == UINT64_MAX ? 0 : uint32_t(lo);
        if (lo != UINT64_MAX && hi - lo > 65535)
            fail({1, 1}, "the constant area is too large for 16-bit offsets (" + std::to_string(s3_ + s4_) + " bytes)");
    }
}

// ---------------------------------------------------------------- resolving

size_t assembler::canonical_item(const routine_def& r, size_t item) const {
    // Labels and line markers are skipped so that several labels in front of one instruction give
    // the same item. resolve_instruction relies on this when it compares callee keys to share an
    // entry. A label at the very end yields r.code.size().
    while (item < r.code.size() && (r.code[item].kind == code_item::k_label || r.code[item].kind == code_item::k_line))
        item++;
    return item;
}

callee_key assembler::resolve_code_ref(const code_ref& c, pos_t p) {
    // A numeric reference carries a raw offset and no item. SIZE_MAX fails every later "item <
    // code.size()" test, so such a callee counts as having no known prologue.
    if (c.numeric) return {c.routine, SIZE_MAX, c.offset};
    std::string rname = c.name, label;
    // The name is split at its first dot: "main.loop" is label loop in routine main. With no
    // label, or nothing after the dot, the reference means the routine's first prologue.
    if (size_t dot = c.name.find('.'); dot != std::string::npos) {
        rname = c.name.substr(0, dot);
        label = c.name.substr(dot + 1);
    }
    auto it = routine_index_.find(rname);
    if (it == routine_index_.end()) fail(p, "unknown routine '" + rname + "'");
    routine_def& r = *routines_[it->second];
    if (label.empty()) {
        for (size_t k = 0; k < r.code.size(); k++)
            if (r.code[k].kind == code_item::k_prologue) return {r.index, k, 0};
        fail(p, "routine '" + rname + "' has no prologue to enter");
    }
    auto l = r.labels.find(label);
    if (l == r.labels.end()) fail(p, "routine '" + rname + "' has no label '" + label + "'");
    return {r.index, canonical_item(r, l->second), 0};
}

const var_info* assembler::find_var(routine_def& r, int scope, const std::string& name, pos_t p, bool& qualified) {
    qualified = false;
    // The current prologue's own variables come first, and the whole name is tried there before it
    // is split at a dot. A scope of -1 means there is no prologue to search.
    if (scope >= 0) {
        auto& vars = r.prologues[size_t(scope)].vars;
        if (auto it = vars.find(name); it != vars.end()) return &it->second;
    }
    if (size_t dot = name.find('.'); dot != std::string::npos) {
        auto it = routine_index_.find(name.substr(0, dot));
        if (it == routine_index_.end()) fail(p, "unknown routine in '" + name + "'");
        routine_def& o = *routines_[it->second];
        if (o.prologues.empty()) fail(p, "routine '" + o.name + "' has no prologue");
        // A qualified name sees only the variables of the other routine's first prologue, not
        // those of its later ones.
        auto& vars = o.prologues[0].vars;
        auto v = vars.find(name.substr(dot + 1));
        if (v == vars.end()) fail(p, "routine '" + o.name + "' declares no '" + name.substr(dot + 1) + "'");
        // Tells resolve_operand that the variable was reached through a routine name, which
        // changes the accessor kind it needs.
        qualified = true;
        return &v->second;
    }
    return nullptr;
}

std::optional<std::string> assembler::bif_args(int n) {
    // The built-in shape wins; otherwise the shape is that of the prologue bound to this number in
    // usage_. An empty optional means the operands are unknown, which differs from an empty
    // string, meaning none are taken.
    if (const char* s = bif_shape(n)) return std::string(s);
    auto u = usage_.find(uint32_t(n));
    if (u == usage_.end() || u->second.numeric) return std::nullopt;
    callee_key k = resolve_code_ref(u->second, u->second.pos);
    routine_def& r = *routines_[k.routine];
    if (k.item < r.code.size() && r.code[k.item].kind == code_item::k_prologue)
        return r.prologues[size_t(r.code[k.item].prologue)].args;
    return std::nullopt;
}

void assembler::resolve_operand(routine_def& r, int scope, operand& o, char want) {
    // 'I' positions select table N, so from here on they are treated as 'N'. Zero means that the
    // instruction does not fix the table.
    char w = want == 'I' ? 'N' : want;
    if (o.prefix) {
        if (w && o.prefix != w)
            fail(o.pos, std::string("this operand is ") + table_word(w) + ", not " + table_word(o.prefix));
        w = o.prefix;
    }
    // Settles the table from three sources that must agree: the instruction's position, the
    // written prefix and the value's own type. A string where N is wanted fails; an accessor has
    // no type of its own and needs one of the other two.
    auto need = [&](char own) {
        if (w && own && own != w)
            fail(o.pos, std::string("this operand is ") + table_word(w) + ", but the value is " + table_word(own));
        if (!w) w = own;
        if (!w) fail(o.pos, "the operand's table is not known here: write N:, S:, A: or B: before it");
    };
    switch (o.form) {
    case operand::index:
        // An index names an existing table position, so no descriptor is built and assign_entry
        // later leaves it alone.
        o.table = w;
        o.entry = o.idx;
        if (o.idx >= 128 && o.idx < 192)
            fail(o.pos, "entries 128 to 191 are escape entries; an operand cannot select one");
        return;
    case operand::number: {
        need('N');
        // A descriptor holds the accessor kind in its low 16 bits and the offset in its high 16.
        // Literal 3 lies at 24 and gives 32 | (24 << 16) = 0x00180020. With the second base at
        // 65536, literal 8193 lies at 65544 and gives offset 8 with kind 48.
        uint32_t x = uint32_t(o.literal) * 8;
        if (x <= 65535) o.desc = 32 | (x << 16);
        else if (x >= s8v_ && x - s8v_ <= 65535) o.desc = 48 | ((x - s8v_) << 16);
        else fail(o.pos, "the number literal is out of reach of both number bases");
        break;
    }
    case operand::string: {
        need('S');
        // The descriptor points at the string's pointer, not at its text. The pointer base is
        // tried first, then the second number base, then the first. With three pointers and the
        // default base, s4_ and s9v_ are both 12, so the last pointer gets offset 8 + 12 - 12 = 8.
        uint32_t y = uint32_t(pointer_of_block_[size_t(o.literal)]) * 4;
        uint64_t region = uint64_t(s3_) + y;
        if (y + s9v_ >= s4_ && y + s9v_ - s4_ <= 65535) o.desc = 40 | ((y + s9v_ - s4_) << 16);
        else if (region >= s8v_ && region - s8v_ <= 65535) o.desc = 48 | uint32_t((region - s8v_) << 16);
        else if (region <= 65535) o.desc = 32 | uint32_t(region << 16);
        else fail(o.pos, "the string literal is out of reach of the constant bases");
        break;
    }
    case operand::accessor: {
        need(0);
        uint32_t off = o.off;
        if (!o.off_name.empty()) {
            bool q;
            const var_info* v = find_var(r, scope, o.off_name, o.pos, q);
            if (!v) fail(o.pos, "unknown name '" + o.off_name + "'");
            // Only the offset is borrowed from the variable; the kind stays the one written in the
            // operand.
            off = v->offset;
            if (off > 0xFFFF) fail(o.pos, "'" + o.off_name + "' lies outside the 16-bit offsets of its frame");
        }
        o.desc = o.kind | (off << 16);
        break;
    }
    case operand::name: {
        bool qualified;
        const var_info* v = find_var(r, scope, o.text, o.pos, qualified);
        if (!v) {
            if (r.labels.count(o.text)) fail(o.pos, "'" + o.text + "' is a label, not a variable");
            fail(o.pos, "unknown name '" + o.text + "'");
        }
        if (!v->usable) fail(o.pos, "no accessor kind reaches '" + o.text + "' (a reference or a bad kind in a shared frame)");
        need(v->type);
        if (v->offset > 0xFFFF) fail(o.pos, "'" + o.text + "' lies outside the 16-bit offsets of its frame");
        uint32_t kind = v->kind;
        // Kinds 8 and 24 are relative to the running routine's frame. A variable named through its
        // routine is addressed by the unit forms instead, 0 for 8 and 16 for 24; other kinds stay
        // as they are.
        if (qualified && kind == 8) kind = 0;
        else if (qualified && kind == 24) kind = 16;
        o.desc = kind | (v->offset << 16);
        break;
    }
    }
    o.table = w;
}

void assembler::assign_entry(routine_def& r, operand& o) {
    if (o.form == operand::index) return;
    auto& tab = r.tables[table_of(o.table)];
    auto& lowest = r.lowest[table_of(o.table)];
    // An equal descriptor is reused from its lowest entry, but not from entry 0: automatic
    // assignment starts at 1, so a match at 0 gets a fresh entry, which then replaces it in
    // lowest.
    if (auto it = lowest.find(o.desc); it != lowest.end() && it->second > 0) {
        o.entry = it->second;
        return;
    }
    size_t e = 1;
    while (e < tab.size() && (tab[e] || (e >= 128 && e < 192))) e++;
    // Entries 128 to 191 are reserved for escapes. A table filled up to entry 127 continues at
    // 192, and the gap is filled in at the end of resolve_routine.
    if (e >= 128 && e < 192) e = 192;
    while (e < tab.size() && tab[e]) e++;
    if (e > 16447) fail(o.pos, "the descriptor table is full");
    if (tab.size() <= e) tab.resize(e + 1);
    tab[e] = o.desc;
    lowest[o.desc] = uint32_t(e);
    o.entry = uint32_t(e);
}

std::string assembler::call_shape(routine_def& r, code_item& ci) {
    instr& in = ci.in;
    // Gives one letter per expected operand, or "?" when the target's prologue cannot be
    // determined; the caller then skips the operand count check.
    if (in.op->byte == opc_call) {
        if (in.callee_by_index) {
            for (auto& [n, c] : r.explicit_callees)
                if (n == in.callee_index) {
                    if (c.numeric) return "?";
                    callee_key k = resolve_code_ref(c, c.pos);
                    routine_def& t = *routines_[k.routine];
                    if (k.item < t.code.size() && t.code[k.item].kind == code_item::k_prologue)
                        return t.prologues[size_t(t.code[k.item].prologue)].args;
                    return "?";
                }
            return "?";
        }
        callee_key k = resolve_code_ref(in.callee, in.callee.pos);
        routine_def& t = *routines_[k.routine];
        if (k.item < t.code.size() && t.code[k.item].kind == code_item::k_prologue)
            return t.prologues[size_t(t.code[k.item].prologue)].args;
        return "?";
    }
    auto a = bif_args(in.bif);
    return a ? *a : "?";
}

void assembler::resolve_routine(routine_def& r) {
    if (r.raw_record) {
        for (auto& ci : r.code)
            if (ci.kind != code_item::k_label)
                fail(ci.pos, "a routine given as a raw record has no code of its own");
        return;
    }
    // Explicit table entries first.
    for (int t = 0; t < 4; t++) {
        for (auto& d : r.explicit_descs[t]) {
            // These entries belong to no instruction, so their names are looked up in the first
            // prologue. Table numbers 0 to 3 stand for N, S, A and B. They are placed before any
            // code is resolved, so that operands can reuse them and new entries avoid their slots.
            resolve_operand(r, r.prologues.empty() ? -1 : 0, d.op, "NSAB"[t]);
            auto& tab = r.tables[t];
            if (tab.size() <= d.entry) tab.resize(d.entry + 1);
            tab[d.entry] = d.op.desc;
            auto [it, fresh] = r.lowest[t].emplace(d.op.desc, d.entry);
            // If a descriptor is listed twice, say at entries 5 and 2, operands use the lower one.
            if (!fresh && it->second > d.entry) it->second = d.entry;
        }
    }
    for (auto& [n, c] : r.explicit_callees) {
        // Skipped numbers stay empty and can later be taken by callees named in code.
        if (r.callees.size() <= n) {
            r.callees.resize(n + 1);
            r.callee_pos.resize(n + 1);
        }
        r.callees[n] = resolve_code_ref(c, c.pos);
        r.callee_pos[n] = c.pos;
    }
    // Each instruction's errors are reported, not only the routine's first.
    for (auto& ci : r.code) {
        if (ci.kind != code_item::k_instr) continue;
        if (errors_.size() >= max_errors) return;
        try {
            resolve_instruction(r, ci);
        } catch (const asm_failure& f) {
            errors_.push_back({file_, f.pos.line, f.pos.col, f.reason});
        }
    }
    // Entries 128 ... 191 of a table that reaches past them are escapes.
    for (auto& tab : r.tables)
        if (tab.size() > 128)
            for (size_t e = 128; e < 192 && e < tab.size(); e++)
                if (!tab[e]) tab[e] = 64;
}

void assembler::resolve_instruction(routine_def& r, code_item& ci) {
    {
        instr& in = ci.in;
        std::string shape = in.op->shape;
        std::string want;
        if (shape == "u*" || shape == "b*") {
            want = call_shape(r, ci);
            if (want != "?") {
                // '?' positions of a bif shape take the operand's own table.
                if (want.size() != in.ops.size()) {
                    std::string what = shape == "u*" ? "the callee's prologue takes " : "bif " + std::to_string(in.bif) + " takes ";
                    fail(ci.pos, what + std::to_string(want.size()) + " operand" + (want.size() == 1 ? "" : "s") +
                                     ", not " + std::to_string(in.ops.size()));
                }
            } else {
                want.assign(in.ops.size(), '?');
            }
        } else if (shape == "ADN" || shape == "BDS") {
            // The first and last operands have fixed tables and everything between them is an
            // index: four operands of "ADN" become "AIIN".
            want = std::string(1, shape[0]) + std::string(in.ops.size() - 2, 'I') + shape[2];
        } else if (shape == "E") {
            want = std::string(in.ops.size(), 'I');
        } else {
            for (char c : shape)
                if (std::strchr("NSABI", c)) want += c;
        }
        // Entries are handed out in operand order, so table layout follows first use in the code.
        for (size_t k = 0; k < in.ops.size(); k++) {
            char w = want[k] == '?' ? 0 : want[k];
            resolve_operand(r, ci.scope, in.ops[k], w);
            assign_entry(r, in.ops[k]);
        }
        if (in.op->byte == opc_call) {
            if (in.callee_by_index) return;
            callee_key k = resolve_code_ref(in.callee, in.callee.pos);
            // A callee already in the table is shared; otherwise the first empty slot is taken,
            // and only then does the table grow. Unlike descriptors, callees may use entry 0.
            // callees and callee_pos must grow together.
            size_t e = 0;
            while (e < r.callees.size() && !(r.callees[e] && *r.callees[e] == k)) e++;
            if (e == r.callees.size()) {
                e = 0;
                while (e < r.callees.size() && r.callees[e]) e++;
                if (e == r.callees.size()) {
                    r.callees.emplace_back();
                    r.callee_pos.emplace_back();
                }
                r.callees[e] = k;
                r.callee_pos[e] = in.callee.pos;
            }
            in.callee_index = uint32_t(e);
        }
    }
}

}  // namespace asm_impl
