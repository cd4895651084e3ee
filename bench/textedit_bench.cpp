// The text-edit benchmark: a text of N paragraphs of 100 characters
// (default 100000: 10 MB) set into a hidden text edit, realised by its
// first SHOW, read back whole, counted (lines without and with wrap),
// replaced on the shown text edit, and typed into at its end. Through the
// interface's own entry (what bif 508 calls once it has read its
// operands), on the headless screen.
//
// usage: textedit_bench [N]
// Prints one line per phase: name, paragraphs or keys, seconds, per
// second; then checks that the text came back as it went in.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "objects/controls.h"
#include "objects/events.h"
#include "objects/objects.h"
#include "vm/memory.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "vm/values/string.h"
#include "window/install.h"
#include "window/toolkit/xp_textedit.h"
#include "window/window.h"

namespace {

using namespace bench;
const bench::reporter report{44, 4, "per s"};

std::string first_string(vmaddr holder) {
    vmaddr a = vm_rd32(holder);
    vmaddr b = cell_block(array_elements(a));
    return std::string(reinterpret_cast<const char*>(vm_ptr(str_text(b))), size_t(str_len(b)));
}

int32_t first_number(vmaddr holder) { return num_to_int(array_elements(vm_rd32(holder))); }

}  // namespace

int main(int argc, char** argv) {
    long n = argc > 1 ? std::atol(argv[1]) : 100000;
    if (n <= 0) n = 100000;
    bench::objects_start();

    std::string text;
    text.reserve(size_t(n) * 102);
    for (long i = 0; i < n; i++) {
        if (i) text += "\r\n";
        std::string line = "paragraph " + std::to_string(i) + " ";
        while (line.size() < 100) line += char('a' + line.size() % 26);
        text += line;
    }

    vmaddr id_cell = block_alloc(8);
    vmaddr none_s = strings({});
    vmaddr none_n = numbers({});
    vmaddr text_attr = strings({"text"});
    vmaddr text_s = strings({text});
    object_interface(object_call{0, id_cell, strings({"rectangle", "control type"}), none_s,
                                 numbers({2, 10, 610, 410, 10, 23})});

    auto t0 = clock_type::now();
    object_interface(object_call{2, id_cell, text_attr, text_s, none_n});
    report("SET text before SHOW (pending)", n, seconds_since(t0));
    t0 = clock_type::now();
    object_interface(object_call{4, id_cell, none_s, none_s, none_n});
    report("SHOW (the text edit made and filled)", n, seconds_since(t0));
    vmaddr got_s = strings({}), got_n = numbers({});
    t0 = clock_type::now();
    object_interface(object_call{3, id_cell, text_attr, got_s, got_n});
    report("GET text", n, seconds_since(t0));
    const bool same = first_string(got_s) == text;
    t0 = clock_type::now();
    object_interface(object_call{3, id_cell, strings({"num lines"}), got_s, got_n});
    report("GET num lines, no wrap", n, seconds_since(t0));
    object_interface(object_call{2, id_cell, strings({"wrap"}), none_s, numbers({1})});
    t0 = clock_type::now();
    object_interface(object_call{3, id_cell, strings({"num lines"}), got_s, got_n});
    report("GET num lines, wrapped (all laid out)", n, seconds_since(t0));
    const int32_t wrapped = first_number(got_n);
    object_interface(object_call{2, id_cell, strings({"wrap"}), none_s, numbers({0})});
    t0 = clock_type::now();
    object_interface(object_call{2, id_cell, text_attr, text_s, none_n});
    report("SET text on the shown text edit (replaced)", n, seconds_since(t0));

    // Keys at the end of the text, as the window callback hands them on.
    object_interface(object_call{2, id_cell, strings({"selection"}), none_s,
                                 numbers({int32_t(n - 1), 0, 100, int32_t(n - 1), 0, 100})});
    object_interface(object_call{7, id_cell, none_s, none_s, none_n});
    const long keys = 2000;
    t0 = clock_type::now();
    for (long i = 0; i < keys; i++) {
        xp_event ev;
        ev.kind = xp_e_char;
        ev.y = i % 50 == 49 ? 13 : 'a' + int(i % 26);
        window_hook.text_edit_event(0, ev);
    }
    report("keys typed at the end", keys, seconds_since(t0));

    // The same with a vertical scroll bar linked: every key brings the bar
    // up to date (lines, view, first line), without wrap and with it.
    vmaddr bar_cell = block_alloc(8);
    object_interface(object_call{0, bar_cell, strings({"rectangle", "control type"}), none_s,
                                 numbers({2, 612, 628, 410, 10, 16})});
    object_interface(object_call{4, bar_cell, none_s, none_s, none_n});
    object_interface(object_call{2, id_cell, strings({"vscroll"}), none_s, numbers({num_to_int(bar_cell)})});
    object_interface(object_call{7, id_cell, none_s, none_s, none_n});
    auto type_keys = [&](const char* what, long count) {
        const auto t1 = clock_type::now();
        for (long i = 0; i < count; i++) {
            xp_event ev;
            ev.kind = xp_e_char;
            ev.y = i % 50 == 49 ? 13 : 'a' + int(i % 26);
            window_hook.text_edit_event(0, ev);
        }
        report(what, count, seconds_since(t1));
    };
    type_keys("keys typed, a linked bar", keys);
    object_interface(object_call{2, id_cell, strings({"wrap"}), none_s, numbers({1})});
    type_keys("keys typed, a linked bar, wrapped", 200);

    if (!same) {
        std::printf("textedit_bench: GET text did not give back the text set\n");
        return 1;
    }
    if (wrapped < n) {
        std::printf("textedit_bench: %d wrapped lines for %ld paragraphs\n", wrapped, n);
        return 1;
    }
    return 0;
}
