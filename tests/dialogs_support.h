// Programs that call the dialog bif (463) once, with arrays the builder
// declares and fills, and read back what it wrote.
//
//   dlg_call c;
//   c.kind = 1;
//   c.buttons = {"Yes", "No"};
//   auto r = c.run();
//   EXPECT_EQ(r.num("result"), 2);
//   EXPECT_EQ(arr_strs(r, "texts"), ...);
#pragma once

#include <string>
#include <vector>

#include "objects/objects.h"
#include "objects_support.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "vm/values/string.h"
#include "window_support.h"

namespace dlg_tests {

inline std::vector<std::string> arr_strs(const run_result& r, const std::string& name) {
    vmaddr a = vm_rd32(r.cell(name));
    std::vector<std::string> out;
    if (!a) return out;
    for (int32_t i = 0; i < array_count(a); ++i)
        out.push_back(block_text(cell_block(array_elements(a) + 8 * uint32_t(i))));
    return out;
}

inline std::vector<double> arr_nums(const run_result& r, const std::string& name) {
    vmaddr a = vm_rd32(r.cell(name));
    std::vector<double> out;
    if (!a) return out;
    for (int32_t i = 0; i < array_count(a); ++i) out.push_back(num_as_double(array_elements(a) + 8 * uint32_t(i)));
    return out;
}

struct dlg_call {
    int left = -1, right = -1, bottom = -1, top = -1;
    std::vector<std::string> options;
    std::vector<double> values;
    int kind = 1;
    std::string title = "Question";
    std::vector<std::string> message, buttons, prompts, texts;
    double number = 0;
    int flag = 0;
    int default_button = 1;
    // B-code run before the call (SYS_INFO and the like), in the protected block.
    std::string before;

    std::string text() const {
        std::string decls = "num number, result\n";
        std::string body = before + "\n";
        auto strarr = [&](const char* name, const std::vector<std::string>& v) {
            decls += std::string("strarr ") + name + "(1 to " + std::to_string(v.size()) + ")\n";
            for (size_t i = 0; i < v.size(); i++)
                body += std::string("selem1 ") + name + ", " + std::to_string(i + 1) + ", e\n smov " + lit(v[i]) + ", e\n";
        };
        strarr("options", options);
        strarr("message", message);
        strarr("buttons", buttons);
        strarr("prompts", prompts);
        strarr("texts", texts);
        decls += "numarr values(1 to " + std::to_string(values.size()) + ")\n";
        for (size_t i = 0; i < values.size(); i++)
            body += "nelem1 values, " + std::to_string(i + 1) + ", e\n mov " + obj_tests::num_lit(values[i]) + ", e\n";
        body += "mov " + obj_tests::num_lit(number) + ", number\n";
        body += "mov -7, result\n";
        body += "bif 463(" + std::to_string(left) + ", " + std::to_string(right) + ", " + std::to_string(bottom) +
                ", " + std::to_string(top) + ", options, values, " + std::to_string(kind) + ", " + lit(title) +
                ", message, buttons, prompts, texts, number, " + std::to_string(flag) + ", " +
                std::to_string(default_button) + ", result)\n";
        return protected_main(decls + "reserve e\n", body);
    }

    run_result run() const {
        run_options o = window_options({}, [] {
            objects_reset();
            objects_install();
        });
        return run_program(text(), o);
    }
};

}  // namespace dlg_tests
