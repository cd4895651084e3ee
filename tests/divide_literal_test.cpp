// DIVIDE by a literal integer runs in the loop as one multiplication by
// the divisor's reciprocal (interp.cpp). For each divisor, every quotient
// and remainder is compared with DIVIDE by the same value held in a frame
// cell (the division instruction's path), over the whole 32-bit range in
// coarse steps, a dense stretch around zero and both ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "harness.h"
#include "vm/code_cache.h"

namespace {

// One comparison of DIVIDE(x, d) with DIVIDE(x, dv), dv holding d; a
// difference counts in `wrong`.
std::string check(const std::string& d, const std::string& label) {
    return " bif 32(x, " + d + ", q1, r1)\n bif 32(x, dv, q2, r2)\n add n, 1, n\n"
           " eq q1, q2\n bclr " + label + "\n eq r1, r2\n bset " + label + "_ok\n" +
           label + ": add wrong, 1, wrong\n" + label + "_ok: nop\n";
}

std::string program_for(const std::string& d) {
    return main_program("num x, dv, q1, r1, q2, r2, n, wrong, k",
                        "mov " + d + ", dv\n"
                        "wide: for x, -2147483648, 2147483000, 1073741, dense\n" + check(d, "w") +
                        " next wide\n"
                        "dense: for k, -3000, 3000, 1, ends\n mov k, x\n" + check(d, "s") +
                        " next dense\n"
                        "ends: mov 2147483647, x\n" + check(d, "e1") + " mov -2147483648, x\n" + check(d, "e2") +
                        " mov -2147483647, x\n" + check(d, "e3"));
}

TEST(DivideLiteral, ReciprocalQuotientsMatchTheDivision) {
    int64_t wide = 0;
    for (int64_t x = INT32_MIN; x <= 2147483000; x += 1073741) wide++;
    for (const char* d : {"2", "3", "7", "10", "26", "1000", "65536", "1000003", "1073741824", "2147483647"}) {
        for (bool decoded : {true, false}) {
            code_cache_off = !decoded;
            auto r = run_program(program_for(d));
            SCOPED_TRACE(std::string("divisor ") + d + (decoded ? ", decoded" : ", undecoded"));
            ASSERT_EQ(r.end_text(), "program_exit(0)") << r.asm_errors;
            EXPECT_EQ(r.num("wrong"), 0);
            EXPECT_EQ(r.num("n"), wide + 6001 + 3);
        }
    }
}

}  // namespace
