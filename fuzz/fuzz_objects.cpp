// The objects fuzz target: bif 508 driven with random methods, ids and
// attribute lists against a live window table (the hidden default window
// and whatever windows and objects the input creates, shown on the
// offscreen platform).
//
// Input: a run of calls, each
//   method byte, id byte (+ 4 bytes for a raw id), attribute count and
//   choices, string count and strings, number count and numbers.
// The program loops over the calls inside one protected block, so every
// error the interface raises lands and the next call runs.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_one.h"
#include "harness.h"
#include "objects/attrs.h"
#include "objects/events.h"
#include "objects/objects.h"
#include "vm/errors.h"
#include "vm/operands.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "vm/values/string.h"
#include "window/install.h"
#include "window/window.h"
#include "window_support.h"
#include "ybasm.h"

namespace {

struct reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (n--, *p++) : 0; }
    int32_t i32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; k++) v = v << 8 | byte();
        return int32_t(v);
    }
};
reader input{nullptr, 0};

// Names worth trying: every listed name of each table (SYS_INFO's "env"
// left out: it would change the fuzzer's own environment).
std::vector<std::string> names() {
    std::vector<std::string> out;
    for (attr_table t : {attrs_window, attrs_graphic, attrs_control, attrs_menu, attrs_group, attrs_sys_info}) {
        const std::string& s = attr_table_text(t);
        size_t at = 0;
        while (at < s.size()) {
            size_t bar = s.find('|', at);
            if (bar == std::string::npos) break;
            std::string name = s.substr(at, bar - at);
            size_t next = s.find('|', bar + 1);
            if (!name.empty() && name != "env") out.push_back(name);
            at = next == std::string::npos ? s.size() : next + 1;
        }
    }
    return out;
}

void fill_strings(vmaddr holder, const std::vector<std::string>& items) {
    const int32_t bounds[2] = {1, int32_t(items.size())};
    vmaddr a = array_new(array_strings, 1, bounds, 0x7FFFFFFF);
    for (size_t i = 0; i < items.size(); i++)
        string_set_bytes(array_elements(a) + 8 * uint32_t(i), items[i].data(), int32_t(items[i].size()));
    array_free(vm_rd32(holder));
    vm_wr32(holder, a);
}

// bif 302(more, method, id, attributes, values$, values): the next call,
// or more := 0 at the end of the input.
void hook_next() {
    static const std::vector<std::string> all = names();
    vmaddr more = number_operand();
    vmaddr method = number_operand();
    vmaddr id = number_operand();
    vmaddr attrs = string_array_operand();
    vmaddr strs = string_array_operand();
    vmaddr nums = number_array_operand();
    if (input.n == 0) {
        set_integer(more, 0);
        return;
    }
    set_integer(more, 1);
    static const int32_t methods[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 16, 17, 18, 20, 26, 99, 3, 2};
    uint8_t mb = input.byte();
    int32_t m = mb < 200 ? methods[mb % std::size(methods)] : int32_t(int8_t(mb));
    set_integer(method, m);
    static const int32_t ids[] = {0, 1, 2, 3, 98, 99, 100, 101, 102, 103, 10000, 10001, 10002, 15000, 15001, 19999, 20000, -1, -101, -10001};
    uint8_t ib = input.byte();
    int32_t idv = ib < 240 ? ids[ib % std::size(ids)] : input.i32();
    set_integer(id, idv);
    std::vector<std::string> a, s;
    int na = input.byte() % 5;
    for (int k = 0; k < na; k++) {
        uint8_t c = input.byte();
        if (c < 250 || m == 9) {
            a.push_back(all[c % all.size()]);
        } else {
            std::string raw;
            for (int len = input.byte() % 12; len > 0; len--) raw += char(input.byte());
            a.push_back(raw);
        }
    }
    int ns = input.byte() % 4;
    for (int k = 0; k < ns; k++) {
        std::string raw;
        for (int len = input.byte() % 10; len > 0; len--) raw += char(input.byte());
        s.push_back(raw);
    }
    fill_strings(attrs, a);
    fill_strings(strs, s);
    int nn = input.byte() % 10;
    const int32_t bounds[2] = {1, nn};
    vmaddr v = array_new(array_numbers, 1, bounds, 0);
    for (int k = 0; k < nn; k++) {
        uint8_t kind = input.byte();
        vmaddr cell = array_elements(v) + 8 * uint32_t(k);
        if (kind < 200) set_integer(cell, int32_t(kind % 12) - 2);
        else if (kind < 250) set_integer(cell, input.i32());
        else store_double(cell, double(input.i32()) / 7.0);
    }
    array_free(vm_rd32(nums));
    vm_wr32(nums, v);
}

const char* program = R"(
entry main
routine main
  prologue unit
    num more, m, id, code, calls
    strarr a(1 to 1)
    strarr s(1 to 1)
    numarr v(1 to 1)
  endprologue
again: line 10
  bif 302(more, m, id, a, s, v)
  eq more, 0
  bset done
  add calls, 1, calls
  gt calls, 400
  bset done
  line 20
  protect
  line 21
  bif 508(m, id, a, s, v)
  jmp again
  handler
  line 30
  bif 38(code)
  endhandler
  jmp again
done: line 40
  end 0
)";

}  // namespace

int objects_name_choice(const std::string& name) {
    static const std::vector<std::string> all = names();
    for (size_t i = 0; i < all.size() && i < 250; i++)
        if (all[i] == name) return int(i);
    return -1;
}

std::string fuzz_objects(const uint8_t* data, size_t size) {
    static const asm_result image = assemble(program, "<objects fuzz program>");
    if (!image.ok()) return "the objects fuzz program does not assemble:\n" + image.error_text();
    input = reader{data, size};
    run_options o = fuzz_sandbox_options(2'000'000);
    o.bifs.emplace_back(302, hook_next);
    o.before_link = objects_before_link;
    run_result r;
    std::string escaped = guarded_run(image.bytes, o, r);
    if (!escaped.empty()) return escaped;
    // Whatever the input left open is closed, as at the end of a run.
    window_cleanup();
    objects_reset();
    if (!r.ended) return "the run did not reach a process end";
    if (r.path != end_path::program_exit) return "the run ended otherwise than by END: " + r.end_text();
    return {};
}
