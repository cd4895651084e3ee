// The assembler: text form (docs/assembly.md) to image bytes. The driver
// runs the phases in order (see asm_model.h for the files) and collects
// their errors; this file is also the public interface of ybasm.h.
#include "ybasm.h"

#include <stdexcept>

#include "asm_model.h"

using namespace asm_impl;

std::string asm_error::text() const {
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + reason;
}

std::string asm_result::error_text() const {
    std::string s;
    for (const auto& e : errors) s += e.text() + "\n";
    return s;
}

std::vector<uint8_t> assemble_or_throw(std::string_view text, std::string_view filename) {
    asm_result r = assemble(text, filename);
    if (!r.ok()) throw std::runtime_error(r.error_text());
    // A member of a local is not moved implicitly on return, so the explicit move is what avoids
    // copying the image.
    return std::move(r.bytes);
}

namespace asm_impl {

// Runs parsing, literal placement, resolving and layout, record building and image building in
// that order. Errors from parsing stop it before the literals, and errors in layout stop it before
// the records, so a later phase does not work on half-made data.
asm_result assembler::run() {
    asm_result res;
    // Cuts the list to max_errors and adds one closing message at the last kept position. Clearing
    // the bytes keeps the rule that a result with errors holds no image.
    auto failed = [&] {
        if (errors_.size() >= max_errors) {
            errors_.resize(max_errors);
            errors_.push_back({file_, errors_.back().line, errors_.back().column, "too many errors; stopping here"});
        }
        res.errors = errors_;
        res.bytes.clear();
        return res;
    };
    int lineno = 0;
    size_t at = 0;
    while (at <= text_.size()) {
        size_t nl = text_.find('\n', at);
        if (nl == std::string_view::npos) nl = text_.size();
        lineno++;
        parse_line(std::string(text_.substr(at, nl - at)), lineno);
        at = nl + 1;
        if (errors_.size() >= max_errors) break;
    }
    // Said only when nothing else failed, so a routine lost to a syntax error does not also bring
    // this message.
    if (!raw_image_ && !entry_ && routines_.empty() && errors_.empty())
        errors_.push_back({file_, lineno, 1, "no routine: a program needs one to start at ('entry 0, 0' makes an image without one)"});
    if (open_prologue_)
        errors_.push_back({file_, open_prologue_pos_.line, open_prologue_pos_.col, "prologue without endprologue"});
    if (raw_image_ && other_statements_)
        errors_.push_back({file_, first_other_pos_.line, first_other_pos_.col,
                           "an image given by rawimage has no other statements"});
    if (!errors_.empty()) return failed();
    try {
        // A raw image is returned as given and has no symbols.
        if (raw_image_) {
            res.bytes = raw_image_bytes_;
            return res;
        }
        collect_literals();
        place_literals();
        for (auto& r : routines_) {
            if (errors_.size() >= max_errors) break;
            // Catching per routine lets one run report errors from several routines.
            try {
                // resolve_routine() can report by throwing or by appending to errors_; the count
                // taken before it catches the second way, and layout() is then skipped.
                size_t before = errors_.size();
                resolve_routine(*r);
                if (errors_.size() == before) layout(*r);
            } catch (const asm_failure& f) {
                errors_.push_back({file_, f.pos.line, f.pos.col, f.reason});
            }
        }
        if (errors_.empty()) {
            for (auto& r : routines_) {
                try {
                    build_record(*r);
                } catch (const asm_failure& f) {
                    errors_.push_back({file_, f.pos.line, f.pos.col, f.reason});
                }
            }
        }
        if (errors_.empty()) res.bytes = build_image();
    } catch (const asm_failure& f) {
        errors_.push_back({file_, f.pos.line, f.pos.col, f.reason});
    }
    if (!errors_.empty()) return failed();
    // Symbols for tests.
    for (auto& r : routines_) {
        // The value stays 0 for a routine without a prologue.
        asm_symbol rs{r->index, 0, 0};
        for (auto& ci : r->code)
            if (ci.kind == code_item::k_prologue) {
                rs.value = ci.offset;
                break;
            }
        res.symbols[r->name] = rs;
        // Labels go in before variables. The variables use emplace, which does not overwrite, so a
        // label keeps its entry when a variable has the same name. Only the first prologue's
        // variables are listed.
        for (auto& [name, item] : r->labels) res.symbols[r->name + "." + name] = {r->index, r->code[item].offset, 0};
        if (!r->prologues.empty())
            for (auto& [name, v] : r->prologues[0].vars)
                res.symbols.emplace(r->name + "." + name, asm_symbol{r->index, v.offset, v.kind});
    }
    return res;
}

}  // namespace asm_impl

asm_result assemble(std::string_view text, std::string_view filename) {
    assembler a(text, filename);
    return a.run();
}
