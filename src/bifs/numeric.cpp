// Numeric and conversion bifs: integer part and rounding, the combined
// division, the eight-byte number string, the STR$ and VAL fast paths, the
// power-of-two split and scale, and the elementary functions.
//
// The elementary functions call the C library directly, so results are the
// library's bit for bit; errors are judged from its range reports (errno),
// which is why errno is cleared just before the calls that need it.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "bifs/args.h"
#include "bifs/bifs.h"
#include "vm/bifcall.h"
#include "vm/errors.h"
#include "vm/operands.h"
#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {

enum : int32_t {
    err_numeric_overflow = 1003,  // "Overflow in numeric function."
    err_log_not_positive = 3004,
    err_sqr_negative = 3005,
    err_asin_acos_range = 3007,
    err_improper_num_string = -4020,
};

// Qt's start-up leaves the upper halves of the AVX registers marked in
// use, and nothing clears them. While they are, every call from our SSE
// code into the library's AVX/FMA routines pays a state-transition penalty
// (cos is then about 25 times slower). Clearing them first costs a cycle.
#if defined(__x86_64__) || defined(__i386__)
const bool have_avx = __builtin_cpu_supports("avx");
inline void clean_vector_state() {
    if (have_avx) asm volatile("vzeroupper");
}
#else
inline void clean_vector_state() {}
#endif

// A range report with a result beyond 1 is an overflow. One that comes
// with a zero or a tiny result is an underflow, which is no error.
inline bool overflowed(double r) { return errno == ERANGE && std::fabs(r) > 1.0; }

}  // namespace

void bif_INT() {
    vmaddr x = number_operand();
    floor_number(x, number_operand());
}

void bif_ROUND() {
    vmaddr x = number_operand();
    round_number(x, number_operand());
}

void bif_NUM_string() {
    double d = double_operand();
    vmaddr out = string_operand();
    vmaddr block = string_prepare_new(out, 8);
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    uint8_t* p = vm_ptr(str_text(block));
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(bits >> (56 - 8 * i));
    vm_wr32(block + 4, 8);
}

void bif_NUM() {
    str_bytes s = cell_bytes(string_operand());
    vmaddr out = number_operand();
    if (s.n != 8) raise_error(err_improper_num_string);
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | s.p[i];
    if ((bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull) {
        // NaN patterns are refused; an infinity is read as the largest number.
        if (bits & 0x000FFFFFFFFFFFFFull) raise_error(err_improper_num_string);
        store_double(out, (bits >> 63) ? -DBL_MAX : DBL_MAX);
        return;
    }
    double d;
    std::memcpy(&d, &bits, 8);
    store_double(out, d);
}

// Small integers are converted here; everything else (doubles, large
// values) goes to the image's routine with the operands unread.
void bif_STR_string() {
    vmaddr start = vm.ip;
    vmaddr x = number_operand();
    int32_t v;
    if (!num_is_int(x) || (v = num_int(x)) <= -100000000 || v >= 100000000) {
        vm.ip = start;
        call_bcode_bif(13);
        return;
    }
    vmaddr block = string_prepare_new(string_operand(), 20);
    char digits[12];
    char* end = digits + sizeof digits;
    char* p = end;
    uint32_t m = v < 0 ? uint32_t(-v) : uint32_t(v);
    do {
        *--p = char('0' + m % 10);
        m /= 10;
    } while (m);
    if (v < 0) *--p = '-';
    int32_t n = int32_t(end - p);
    std::memcpy(vm_ptr(str_text(block)), p, n);
    vm_wr32(block + 4, n);
}

// An optional "-" and one to nine digits are read here; any other text
// goes to the image's routine, which parses it fully and raises its errors.
void bif_VAL() {
    vmaddr start = vm.ip;
    str_bytes s = cell_bytes(string_operand());
    uint32_t i = (s.n > 0 && s.p[0] == '-') ? 1 : 0;
    bool fast = s.n < 10 && i < s.n;
    int32_t v = 0;
    for (uint32_t k = i; fast && k < s.n; ++k) {
        uint32_t d = uint32_t(s.p[k]) - '0';
        if (d > 9) { fast = false; break; }
        v = v * 10 + int32_t(d);
    }
    if (!fast) {
        vm.ip = start;
        call_bcode_bif(14);
        return;
    }
    set_integer(number_operand(), i ? -v : v);
}

void bif_base2_exponent() {
    double d = double_operand();
    int e = 0;
    clean_vector_state();
    std::frexp(d, &e);  // 0 gives e = 0, so the answer -1
    set_integer(number_operand(), e - 1);
}

void bif_scale_by_power_of_two() {
    double x = double_operand();
    int32_t n = read_int_operand();
    vmaddr out = number_operand();
    errno = 0;
    clean_vector_state();
    double r = std::ldexp(x, n);
    if (r != 0 && errno == ERANGE) raise_error(err_overflow);
    store_double(out, r);
}

void bif_DIVIDE() {
    vmaddr a = number_operand();
    vmaddr b = number_operand();
    vmaddr q = number_operand();
    vmaddr r = number_operand();
    num_divmod(a, b, q, r);
}

// The elementary functions on values: each raises its bif's errors and
// returns what the bif stores. The bifs read x and resolve the result
// operand first, so a raise finds IP past both operands; the interpreter's
// decoded calls of these bifs do the same.
double sqr_value(double x) {
    if (x < 0) raise_error(err_sqr_negative);
    return std::sqrt(x);
}

double exp_value(double x) {
    errno = 0;
    clean_vector_state();
    double r = std::exp(x);
    if (overflowed(r)) raise_error(err_numeric_overflow);
    return r;
}

double log_value(double x) {
    if (x <= 0) raise_error(err_log_not_positive);
    clean_vector_state();
    return std::log(x);
}

// The natural logarithm over ln 2, not a base-2 routine: results match the
// division bit for bit.
double log2_value(double x) {
    if (x <= 0) raise_error(err_log_not_positive);
    clean_vector_state();
    return std::log(x) / 0.6931471805599453;
}

double log10_value(double x) {
    if (x <= 0) raise_error(err_log_not_positive);
    clean_vector_state();
    return std::log10(x);
}

// glibc reduces every finite argument exactly, so it never reports a total
// loss of significance and -3050 cannot arise here.
double sin_value(double x) {
    clean_vector_state();
    return std::sin(x);
}

double cos_value(double x) {
    clean_vector_state();
    return std::cos(x);
}

double tan_value(double x) {
    clean_vector_state();
    return std::tan(x);
}

double atn_value(double x) {
    clean_vector_state();
    return std::atan(x);
}

double asin_value(double x) {
    if (x < -1 || x > 1) raise_error(err_asin_acos_range);
    clean_vector_state();
    return std::asin(x);
}

double acos_value(double x) {
    if (x < -1 || x > 1) raise_error(err_asin_acos_range);
    clean_vector_state();
    return std::acos(x);
}

double sinh_value(double x) {
    errno = 0;
    clean_vector_state();
    double r = std::sinh(x);
    if (errno == ERANGE) raise_error(err_numeric_overflow);
    return r;
}

double cosh_value(double x) {
    errno = 0;
    clean_vector_state();
    double r = std::cosh(x);
    if (errno == ERANGE) raise_error(err_numeric_overflow);
    return r;
}

double tanh_value(double x) {
    clean_vector_state();
    return std::tanh(x);
}

namespace {

// (N x, N out): x read, the result cell resolved, then the function.
template <double (*value)(double)>
inline void unary_bif() {
    double x = double_operand();
    vmaddr out = number_operand();
    store_double(out, value(x));
}

}  // namespace

void bif_SQR() { unary_bif<sqr_value>(); }
void bif_EXP() { unary_bif<exp_value>(); }
void bif_LOG() { unary_bif<log_value>(); }
void bif_LOG2() { unary_bif<log2_value>(); }
void bif_LOG10() { unary_bif<log10_value>(); }
void bif_SIN() { unary_bif<sin_value>(); }
void bif_COS() { unary_bif<cos_value>(); }
void bif_TAN() { unary_bif<tan_value>(); }
void bif_ATN() { unary_bif<atn_value>(); }
void bif_ASIN() { unary_bif<asin_value>(); }
void bif_ACOS() { unary_bif<acos_value>(); }
void bif_SINH() { unary_bif<sinh_value>(); }
void bif_COSH() { unary_bif<cosh_value>(); }
void bif_TANH() { unary_bif<tanh_value>(); }

void bif_constant_minus_one() { set_integer(number_operand(), -1); }
