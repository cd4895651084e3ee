// Calls whose callee has a simple prologue (number and string locals,
// number parameters by value, by reference and as results, string
// parameters by value and by reference) and whose caller
// operands are frame cells or literals have their frame built by the
// interpreter loop from the call site (frames.h, call_site); every other
// call goes through enter_routine. Each program here calls its routine
// twice, decoded and undecoded (the opcode handlers, the reference), and
// both must end with the same cells after the same instructions and yield
// points; the decoded run must have taken the loop's frame exactly where
// the prologue and the operands allow it.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "harness.h"
#include "vm/code_cache.h"
#include "vm/prologue_items.h"
#include "vm/routines.h"

namespace {

struct call_case {
    const char* what;
    const char* params;  // the callee's prologue lines
    const char* args;    // the caller's operands
    const char* body;    // the callee's code before its leave
    bool fast;           // the loop builds the frame
    int a, r;            // main's a and r afterwards (a starts as 5, b as 7)
    const char* s;       // main's s afterwards (starts as "abc")
};

const call_case cases[] = {
    {"one number by value and a result", "val num x\nresult num out", "a, r", "add x, 1, out", true, 5, 6, "abc"},
    {"a result the routine leaves alone", "val num x\nresult num out", "a, r", "nop", true, 5, 0, "abc"},
    {"literals by value", "val num x\nval num y\nresult num out", "40, 2, r", "add x, y, out", true, 5, 42, "abc"},
    {"five locals after the parameters", "val num x\nval num y\nresult num out\nnum t1, t2, t3, t4, t5",
     "a, b, r", "mul x, y, t5\nadd t5, t1, out", true, 5, 35, "abc"},
    {"three locals: four cells zeroed at once", "val num x\nresult num out\nnum t1, t2, t3",
     "b, r", "add t3, x, out\nadd out, t1, out", true, 5, 7, "abc"},
    {"a number by reference", "ref num x\nresult num out", "a, r", "add x, 10, x\nmov x, out", true, 25, 25, "abc"},
    {"eight number parameters",
     "val num p1\nval num p2\nval num p3\nval num p4\nval num p5\nval num p6\nval num p7\nresult num out",
     "1, 2, 3, 4, 5, 6, 7, r", "add p1, p7, out\nmul out, p4, out", true, 5, 32, "abc"},
    {"nine parameters: more items than a summary keeps",
     "val num p1\nval num p2\nval num p3\nval num p4\nval num p5\nval num p6\nval num p7\nval num p8\nresult num out",
     "1, 2, 3, 4, 5, 6, 7, 8, r", "add p1, p8, out", false, 5, 9, "abc"},
    {"a string by value", "val str t\nresult num out", "s, r", "bif 10(t, out)\ncat t, \"!\", t", true, 5, 3, "abc"},
    {"a string literal by value", "val str t\nresult num out", "\"wxyz\", r", "bif 10(t, out)", true, 5, 4, "abc"},
    {"a string by reference", "ref str t\nresult num out", "s, r", "cat t, \"d\", t\nbif 10(t, out)", true, 5, 5,
     "abcdd"},
    {"a string result", "result str t\nresult num out", "s, r", "bif 10(t, out)\nsmov \"new\", t", false, 5, 0, "new"},
    {"a string local", "val num x\nresult num out\nstr t", "a, r", "bif 10(t, out)\nadd out, x, out", true, 5, 5,
     "abc"},
    // Each parameter goes to its own cell or slot, in item order, however
    // the kinds are mixed; a cell passed twice sees the earlier item's write.
    {"numbers by value around a result", "val num x\nresult num out\nval num y", "a, r, b", "add x, y, out", true, 5,
     12, "abc"},
    {"a string by value and a reference between numbers",
     "val num x\nval str t\nref num q\nval num y\nresult num out\nnum u\nstr w", "b, s, a, b, r",
     "bif 10(t, out)\nadd out, x, out\nadd out, y, out\nadd q, 1, q", true, 7, 17, "abc"},
    {"one cell as a result, then by value", "result num out\nval num x", "r, r", "add x, 1, out", true, 5, 1, "abc"},
    {"one cell by value, then as a result", "val num x\nresult num out", "r, r", "add x, 1, out", true, 5, 101, "abc"},
    {"a number array by reference", "ref numarr q\nresult num out\nreserve e", "na, r", "nelem1 q, 2, e\nmov e, out", false, 5, 0,
     "abc"},
};

struct outcome {
    std::string end;
    uint32_t instructions = 0;
    std::vector<uint32_t> yields;
    int a = 0, r = 0;
    std::string s;
    uint32_t s_refs = 0;  // the reference count of s's block
    size_t sites = 0;
    std::vector<std::string> log;
};

outcome run_case(const std::string& text, bool decoded) {
    code_cache_off = !decoded;
    run_options o;
    o.record_yields = true;
    auto r = run_program(text, o);
    outcome out;
    out.end = r.end_text() + r.asm_errors;
    out.instructions = r.instructions;
    out.yields = r.yields;
    out.sites = code_cache_call_sites();
    out.log = r.log;
    if (r.end_text() == "program_exit(0)") {
        out.a = r.num("a");
        out.r = r.num("r");
        out.s = r.str("s");
        out.s_refs = vm_rd32(vm_rd32(r.cell("s")));
    }
    return out;
}

// Runs `text` undecoded and decoded; the two runs end alike, at the same
// instruction count and yield points.
struct both_ways {
    outcome plain, decoded;
};
both_ways run_both_ways(const std::string& text) {
    both_ways b{run_case(text, false), run_case(text, true)};
    EXPECT_EQ(b.decoded.end, b.plain.end);
    EXPECT_EQ(b.decoded.instructions, b.plain.instructions);
    EXPECT_EQ(b.decoded.yields, b.plain.yields);
    return b;
}

// Each case's routine, called twice (the second call runs from the
// decoded record), with a period of 3 so that yield points fall inside
// the calls and the returns.
std::string program_of(const call_case& c) {
    return std::string(R"(
entry main
routine main
        prologue unit
          num a, b, r, k
          str s
          numarr na(1 to 3)
        endprologue
        bif 454(3, k)
        mov 5, a
        mov 7, b
        smov "abc", s
        mov 99, r
        call callee()") + c.args + R"()
        mov r, k
        call callee()" + c.args + R"()
        end 0

routine callee
        prologue
)" + c.params + R"(
        endprologue
)" + c.body + R"(
        leave
)";
}

TEST(CallSite, EveryParameterKindWithAndWithoutTheLoopsFrame) {
    for (const call_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = program_of(c);
        auto [plain, decoded] = run_both_ways(text);
        ASSERT_EQ(plain.end, "program_exit(0)");
        EXPECT_EQ(decoded.a, plain.a);
        EXPECT_EQ(decoded.r, plain.r);
        EXPECT_EQ(decoded.s, plain.s);
        EXPECT_EQ(decoded.s_refs, plain.s_refs);
        // The cases' own expectations hold after the second call.
        EXPECT_EQ(plain.r, c.r);
        EXPECT_EQ(plain.s, c.s);
        EXPECT_EQ(plain.a, c.a);
        EXPECT_EQ(decoded.sites, c.fast ? 2u : 0u);  // both calls
        EXPECT_EQ(plain.sites, 0u);
    }
}

// A reference parameter passed on to a second routine reaches it through
// a reference slot (kind 24): the inner call goes the general way, the
// outer one is the loop's; recursion keeps the routine's tables.
TEST(CallSite, ReferencesPassedOnAndRecursion) {
    const std::string text = R"(
entry main
routine main
        prologue unit
          num a, b, r, n
          str s
        endprologue
        bif 454(7, n)
        mov 5, a
        call outer(a, r)
        mov 7, n
        call fact(n, b)
        add r, b, r
        end 0

routine outer
        prologue
          ref num x
          result num out
        endprologue
        call inner(x, out)
        add x, 1, x
        leave

routine inner
        prologue
          ref num y
          result num z
        endprologue
        mul y, 3, z
        leave

routine fact
        prologue
          val num k
          result num f
          num t, u
        endprologue
        gt 2, k
        bclr more
        mov 1, f
        leave
more:   sub k, 1, t
        call fact(t, u)
        mul u, k, f
        leave
)";
    auto [plain, decoded] = run_both_ways(text);
    ASSERT_EQ(plain.end, "program_exit(0)");
    EXPECT_EQ(plain.a, 6);
    EXPECT_EQ(decoded.a, 6);
    EXPECT_EQ(plain.r, 15 + 5040);
    EXPECT_EQ(decoded.r, 15 + 5040);
    // outer and fact (twice: from main and from itself) from the loop; inner not.
    EXPECT_EQ(decoded.sites, 3u);
}

}  // namespace

namespace {

// The loop's return takes a frame that owns string slots too; one whose
// link does not lead up the stack (a stray store wrote it) stops with the
// frame error as leave_routine does, decoded and undecoded alike.
TEST(CallSite, ReturnsOwningStringsAndReturnsThroughADamagedLink) {
    const std::string strings = R"(
entry main
routine main
        prologue unit
          num a, r
          str s
        endprologue
        smov "abc", s
        cat s, s, s
        call keep(s, r)
        call keep(s, r)
        bif 10(s, a)
        end 0

routine keep
        prologue
          val str t
          result num out
          str u, w
        endprologue
        cat t, "!", u
        smov u, w
        bif 10(w, out)
        leave
)";
    auto [plain, decoded] = run_both_ways(strings);
    ASSERT_EQ(plain.end, "program_exit(0)");
    EXPECT_EQ(decoded.r, 7);
    EXPECT_EQ(decoded.a, 6);
    EXPECT_EQ(decoded.s, "abcabc");
    EXPECT_EQ(plain.s_refs, 1u);  // both calls gave their share back
    EXPECT_EQ(decoded.s_refs, plain.s_refs);

    for (const char* link : {"100", "2147483647"}) {
        SCOPED_TRACE(link);
        // frame[4] is the 8 bytes at FP - 4: the link to the caller's
        // frame, then the saved unit frame.
        const std::string damaged = std::string(R"(
entry main
routine main
        prologue unit
          num a, r
          str s
        endprologue
        call hurt(r)
        end 0

routine hurt
        prologue
          result num out
        endprologue
        mov )") + link + R"(, frame[4]
        leave
)";
        outcome p = run_case(damaged, false);
        outcome d = run_case(damaged, true);
        EXPECT_NE(p.end.find("stack frame error"), std::string::npos) << p.end;
        EXPECT_EQ(d.end, p.end);
        EXPECT_EQ(d.instructions, p.instructions);
    }
}

}  // namespace

namespace {

// The return reads the caller's resume word where the call left it, every
// time: a callee that rewrites it (here through a reference to the
// caller's own header, frame[12]) sends the caller there. grab copies the
// word its call wrote; redirect puts it back in place of its own, so
// main runs the lines after the grab call again until a reaches 3.
TEST(CallSite, AReturnGoesWhereTheResumeWordSays) {
    const std::string text = R"(
entry main
routine main
        prologue unit
          num a, r, k, saved
          str s
        endprologue
        bif 454(3, k)
        mov 0, a
        call grab(frame[12], saved)
        add a, 1, a
        gt 3, a
        bclr done
        call redirect(frame[12], saved)
        mov 99, r
done:   end 0

routine grab
        prologue
          ref num w
          result num out
        endprologue
        mov w, out
        leave

routine redirect
        prologue
          ref num w
          val num v
        endprologue
        mov v, w
        leave
)";
    auto [plain, decoded] = run_both_ways(text);
    ASSERT_EQ(plain.end, "program_exit(0)");
    EXPECT_EQ(plain.a, 3);
    EXPECT_EQ(decoded.a, 3);
    EXPECT_EQ(decoded.r, 0);
    EXPECT_EQ(decoded.sites, 2u);  // both calls build their frames in the loop
}

// The loop's frame needs the same room as the prologue's: a recursion
// that fills the stack to its last frame runs, one more call stops with
// the out-of-memory error at the same instruction, decoded or not. The
// depth that fits is found by running out of room first.
TEST(CallSite, RecursionToTheEdgeOfTheStack) {
    auto program = [](int limit) {
        return R"(
entry main
routine main
        prologue unit
          num a, r, depth
          str s
        endprologue
        call down()" + std::to_string(limit) + R"(, r)
        mov depth, a
        end 0

routine down
        prologue
          val num d
          result num out
          num t, u
        endprologue
        add main.depth, 1, main.depth
        gt 1, d
        bclr more
        mov 0, out
        leave
more:   sub d, 1, t
        call down(t, u)
        mov u, out
        leave
)";
    };
    // Far too deep: the stack runs out; the depth reached is the most that fits.
    code_cache_off = true;
    run_options o;
    auto deep = run_program(program(1000000), o);
    ASSERT_NE(deep.end_text(), "program_exit(0)");
    const int fits = deep.num("depth");
    ASSERT_GT(fits, 1000);
    const std::vector<std::string> out_of_room = {"fatal stop: uncaught exception in routine 1, exception 5000"};
    ASSERT_EQ(deep.log, out_of_room);
    for (int limit : {fits - 1, fits}) {
        SCOPED_TRACE(limit);
        outcome plain = run_case(program(limit), false);
        outcome decoded = run_case(program(limit), true);
        EXPECT_EQ(decoded.end, plain.end);
        EXPECT_EQ(decoded.instructions, plain.instructions);
        EXPECT_EQ(decoded.sites, 2u);  // both calls are the loop's
        if (limit == fits - 1) {
            // down(fits - 1) makes exactly `fits` calls.
            EXPECT_EQ(plain.end, "program_exit(0)");
            EXPECT_EQ(decoded.a, fits);
        } else {
            EXPECT_EQ(plain.end, deep.end_text());
            EXPECT_EQ(plain.log, out_of_room);
            EXPECT_EQ(decoded.log, out_of_room);
        }
    }
}

// A call record keeps what the callee's prologue said when it was decoded;
// once the prologue's bytes change, the same record takes the prologue
// as it now stands. Here a test bif turns the callee's `ref num x` into
// `result num x` between two runs of the same call: the second run zeroes
// a on entry.
void turn_the_reference_into_a_result() {
    vmaddr e = routine_field(vm.routine_index, rr_callees);  // main's first callee
    vmaddr entry = routine_field(vm_rd16(e + 2), rr_code_base) + vm_rd16(e);
    // Three one-byte counts, then the first item.
    if (vm_rd8(entry + 3) == item_ref_num) vm_wr8(entry + 3, item_result_num);
}

TEST(CallSite, ACalleeWhosePrologueChanged) {
    const std::string text = R"(
entry main
routine main
        prologue unit
          num a, r, k, i, total
          str s
        endprologue
        mov 5, a
        mov 0, total
        mov 0, i
again:  call callee(a, r)
        add total, r, total
        add i, 1, i
        gt 2, i
        bclr done
        bytes 0x9C, 0xF4
        jmp again
done:   mov total, r
        end 0

routine callee
        prologue
          ref num x
          result num out
        endprologue
        add x, 1, out
        leave
)";
    auto run = [&](bool decoded) {
        code_cache_off = !decoded;
        run_options o;
        o.bifs = {{500, turn_the_reference_into_a_result}};
        auto r = run_program(text, o);
        EXPECT_EQ(r.end_text(), "program_exit(0)");
        return std::make_tuple(r.num("a"), r.num("r"), r.instructions, code_cache_call_sites());
    };
    auto [plain_a, plain_total, plain_n, plain_sites] = run(false);
    auto [a, total, n, sites] = run(true);
    EXPECT_EQ(plain_a, 0);
    EXPECT_EQ(plain_total, 6 + 1);
    EXPECT_EQ(a, plain_a);
    EXPECT_EQ(total, plain_total);
    EXPECT_EQ(n, plain_n);
    EXPECT_EQ(sites, 1u);  // decoded once, with the reference
}

}  // namespace

namespace {

// A callee that handled an error of its own holds the error's text in its
// header (a string made at run time here); its return goes the whole way
// (leave_routine), which releases the text. The loop's frame and the prologue's must leave the same
// blocks behind after many calls, and the same cells.
TEST(CallSite, AReturnFromAFrameThatHandledAnError) {
    const std::string text = R"(
entry main
routine main
        prologue unit
          num a, r, i
          str s
        endprologue
        mov 0, a
        mov 0, i
again:  call careful(a, r)
        add a, r, a
        add i, 1, i
        gt 50, i
        bset again
        end 0

routine careful
        prologue
          val num x
          result num out
          num z, q
          str s
        endprologue
        unitname "Main program"
        line 10
        protect
        line 20
        cat "care", "ful", s
        raise 77, s
        line 30
        jmp after
        handler
        line 40
        bif 38(out)
        endhandler
after:  line 50
        leave
)";
    int64_t live[2];
    outcome o[2];
    for (int decoded = 0; decoded < 2; decoded++) {
        o[decoded] = run_case(text, decoded == 1);
        live[decoded] = block_live_count();
    }
    ASSERT_EQ(o[0].end, "program_exit(0)");
    EXPECT_EQ(o[1].end, o[0].end);
    EXPECT_EQ(o[1].instructions, o[0].instructions);
    EXPECT_EQ(o[0].a, 50 * 77);
    EXPECT_EQ(o[1].a, o[0].a);
    EXPECT_EQ(live[1], live[0]);
    EXPECT_EQ(o[1].sites, 1u);  // the call is the loop's; its return is not
}

}  // namespace

namespace {

// The frame the loop builds holds, byte for byte, what the prologue
// writes, for frames of every size around the common one (whose four cells
// are zeroed before the header, so that they reach into the header when
// the frame has fewer than four entries). A routine with many locals
// leaves junk where the frame goes (and, calling out, a resume word in
// the header's untouched part); a test bif takes the callee's frame, from
// below its cells to its top word, at each of its two calls.
std::vector<std::vector<uint8_t>> frames_seen;
void take_the_frame() {
    std::vector<uint8_t> bytes;
    for (vmaddr a = vm.fp - 160; a != vm.fp + 4; a++) bytes.push_back(vm_rd8(a));
    frames_seen.push_back(bytes);
}

TEST(CallSite, TheLoopsFrameIsTheBytesThePrologueWrites) {
    struct shape {
        const char* params;
        const char* args;
        bool fast;
    };
    const shape shapes[] = {
        {"num t", "", true},                                   // one entry: cells zeroed after the header
        {"val num x\nnum t", "a", true},                      // two entries, the fewest for four cells first
        {"val num x\nval num y", "a, b", true},              // two parameters, no locals
        {"val num x\nval num y\nnum t", "a, 5", true},       // three entries
        {"ref num n\nref str s\nnum l", "a, s", true},       // references in slots below a local
        {"val str s\nval num k\nresult num r", "s, b, r", true},  // an owned slot, no number locals
        {"val num x\nresult num out\nnum t1, t2, t3", "a, r", true},
        {"val num x\nnum t1, t2, t3, t4, t5", "b", true},    // five number locals
        {"val num x\nnum t\nstr w", "a", true},              // a string local
        {"", "", true},                                        // no entries at all
        {"result str t", "s", false},                          // the general way
    };
    for (const shape& c : shapes) {
        SCOPED_TRACE(c.params);
        const std::string text = std::string(R"(
entry main
routine main
        prologue unit
          num a, b, r
          str s
        endprologue
        mov 5, a
        mov 7, b
        smov "abc", s
        call dirty()
        call callee()") + c.args + R"()
        call dirty()
        call callee()" + c.args + R"()
        end 0

routine dirty
        prologue
          num d1, d2, d3, d4, d5, d6, d7, d8, d9, d10, d11, d12, d13, d14, d15, d16, d17, d18
        endprologue
        mov 123456789, d1
        mov d1, d2
        mov d1, d3
        mov d1, d4
        mov d1, d5
        mov d1, d6
        mov d1, d7
        mov d1, d8
        mov d1, d9
        mov d1, d10
        mov d1, d11
        mov d1, d12
        mov d1, d13
        mov d1, d14
        mov d1, d15
        mov d1, d16
        mov d1, d17
        mov d1, d18
        call out()
        leave

routine out
        prologue
        endprologue
        leave

routine callee
        prologue
)" + c.params + R"(
        endprologue
        bytes 0x9C, 0xF4
        leave
)";
        auto run = [&](bool decoded) {
            code_cache_off = !decoded;
            frames_seen.clear();
            run_options o;
            o.bifs = {{500, take_the_frame}};
            auto r = run_program(text, o);
            EXPECT_EQ(r.end_text(), "program_exit(0)");
            return std::make_pair(frames_seen, code_cache_call_sites());
        };
        auto [plain, plain_sites] = run(false);
        auto [decoded, sites] = run(true);
        ASSERT_EQ(plain.size(), 2u);
        EXPECT_EQ(decoded, plain);
        EXPECT_EQ(plain_sites, 0u);
        EXPECT_EQ(sites, c.fast ? 5u : 3u);  // dirty, out and callee, two calls each but out
    }
}

}  // namespace
