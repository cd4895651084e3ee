// Programs that drive the Object interface (bifs 508 and 487), built from
// calls whose arrays the builder declares and fills.
//
//   obj_prog p;
//   p.call(0, "w", {"title"}, {"Hello"}, {1});    // CREATE kind 1
//   std::string g = p.call(3, "w", {"title"}, {}, {});
//   auto r = p.run();
//   EXPECT_EQ(strs(r, g), std::vector<std::string>{"Hello"});
//
// Each call k gets its own arrays a<k>, s<k>, v<k>; call() returns "<k>".
// The whole body runs in one protected block: `code` is the first error.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "objects/objects.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "vm/values/string.h"
#include "window_support.h"

namespace obj_tests {

inline std::string num_lit(double d) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", d);
    return b;
}

struct obj_prog {
    std::string decls = "num w, w2, o, o2, o3, m, g\n";
    std::string body;
    std::string after;   // runs after the protected block, error or not
    int k = 0;

    std::string arrays(const std::vector<std::string>& attrs, const std::vector<std::string>& strs,
                       const std::vector<double>& nums) {
        std::string n = std::to_string(++k);
        auto bounds = [](size_t c) { return "(1 to " + std::to_string(c) + ")"; };
        decls += "strarr a" + n + bounds(attrs.size()) + "\n strarr s" + n + bounds(strs.size()) +
                 "\n numarr v" + n + bounds(nums.size()) + "\n";
        for (size_t i = 0; i < attrs.size(); i++)
            body += "selem1 a" + n + ", " + std::to_string(i + 1) + ", e\n smov " + lit(attrs[i]) + ", e\n";
        for (size_t i = 0; i < strs.size(); i++)
            body += "selem1 s" + n + ", " + std::to_string(i + 1) + ", e\n smov " + lit(strs[i]) + ", e\n";
        for (size_t i = 0; i < nums.size(); i++)
            body += "nelem1 v" + n + ", " + std::to_string(i + 1) + ", e\n mov " + num_lit(nums[i]) + ", e\n";
        return n;
    }
    // bif 508(method, id, a<k>, s<k>, v<k>)
    std::string call(int method, const std::string& id, const std::vector<std::string>& attrs,
                     const std::vector<std::string>& strs, const std::vector<double>& nums) {
        std::string n = arrays(attrs, strs, nums);
        body += "bif 508(" + std::to_string(method) + ", " + id + ", a" + n + ", s" + n + ", v" + n + ")\n";
        return n;
    }
    // bif 487(method, id, attribute string, values$ string t<k>, v<k>)
    std::string call_string(int method, const std::string& id, const std::string& attrs,
                            const std::string& strs, const std::vector<double>& nums) {
        std::string n = arrays({}, {}, nums);
        decls += "str t" + n + "\n";
        body += "smov " + lit(strs) + ", t" + n + "\n";
        body += "bif 487(" + std::to_string(method) + ", " + id + ", " + lit(attrs) + ", t" + n + ", v" + n + ")\n";
        return n;
    }
    void raw(const std::string& code) { body += code + "\n"; }
    // Moves what the calls since `mark` added to the part after the block.
    size_t mark() const { return body.size(); }
    void move_after(size_t from) {
        after += body.substr(from);
        body.resize(from);
    }
    std::string text() const { return protected_main(decls + "reserve e\n", body, "", after); }
    run_result run(std::map<int, std::function<void()>> steps = {}) const {
        run_options o = window_options(std::move(steps), [] {
            objects_reset();
            objects_install();
        });
        return run_program(text(), o);
    }
};

// Program text that appends the event name in `t`, then each number named,
// a space before each, and a ";" to `log` (the desktop tests' event record;
// the program declares str t, log, s).
inline std::string log_event(std::initializer_list<const char*> numbers) {
    std::string code = " cat log, t, log\n";
    for (const char* v : numbers)
        code += std::string(" bif 13(") + v + ", s)\n cat log, \" \", log\n cat log, s, log\n";
    return code + " cat log, \";\", log\n";
}

// Program text that writes `log` into the file `path`, in place of what it
// held (the program declares num fsize, handle, status, n).
inline std::string write_log(const std::string& path) {
    return " bif 112(" + lit(path) + ", status)\n"
           " bif 107(0, " + lit(path) + ", 0, 0, 0, fsize, handle, status)\n"
           " bif 10(log, n)\n bif 109(handle, 0, log, n, status)\n bif 108(handle)";
}

inline std::vector<std::string> strs(const run_result& r, const std::string& k) {
    vmaddr a = vm_rd32(r.cell("s" + k));
    std::vector<std::string> out;
    for (int32_t i = 0; i < array_count(a); ++i) out.push_back(block_text(cell_block(array_elements(a) + 8 * uint32_t(i))));
    return out;
}

inline std::vector<double> nums(const run_result& r, const std::string& k) {
    vmaddr a = vm_rd32(r.cell("v" + k));
    std::vector<double> out;
    for (int32_t i = 0; i < array_count(a); ++i) out.push_back(num_as_double(array_elements(a) + 8 * uint32_t(i)));
    return out;
}

}  // namespace obj_tests
