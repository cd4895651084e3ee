// Helpers for the tests of the numeric, string, array and scanner bifs:
// programs whose body runs inside a protected block, so that a raised code
// lands in `code`, and expected number cells written as integer or double.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "vm/values/array.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace bif_tests {

// An expected number cell: the integer form or a double with exact bits.
struct cell_value {
    bool is_int;
    int32_t i;
    double d;
};
inline cell_value I(int32_t v) { return {true, v, 0}; }
inline cell_value D(double d) { return {false, 0, d}; }

inline uint64_t bits(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    return v;
}

inline ::testing::AssertionResult cell_is(const run_result& r, const std::string& name,
                                          cell_value e) {
    bool is_int = r.is_int(name);
    if (is_int != e.is_int)
        return ::testing::AssertionFailure()
               << name << " is " << (is_int ? "an integer" : "a double") << " ("
               << r.dbl(name) << ")";
    if (is_int && r.num(name) != e.i)
        return ::testing::AssertionFailure() << name << " = " << r.num(name) << ", want " << e.i;
    if (!is_int && bits(r.dbl(name)) != bits(e.d))
        return ::testing::AssertionFailure()
               << name << " = " << r.dbl(name) << ", want " << e.d << " (bit for bit)";
    return ::testing::AssertionSuccess();
}

// The texts of a string array's elements, in row-major order.
inline std::vector<std::string> string_elements(const run_result& r, const std::string& name) {
    vmaddr a = vm_rd32(r.cell(name));
    std::vector<std::string> out;
    for (int32_t i = 0; i < array_count(a); ++i)
        out.push_back(block_text(cell_block(array_elements(a) + 8 * uint32_t(i))));
    return out;
}

// The values of a number array's elements (as doubles), in row-major order.
inline std::vector<double> number_elements(const run_result& r, const std::string& name) {
    vmaddr a = vm_rd32(r.cell(name));
    std::vector<double> out;
    for (int32_t i = 0; i < array_count(a); ++i)
        out.push_back(num_as_double(array_elements(a) + 8 * uint32_t(i)));
    return out;
}

}  // namespace bif_tests
