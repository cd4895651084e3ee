// Array blocks: creation, element initialisation, copy, free and addressing.
#include "vm/values/array.h"

#include "vm/values/number.h"
#include "vm/values/string.h"

namespace {

constexpr uint32_t header_size = 20;

// Block size for `dims` dimensions and `count` elements; raises 5001 when
// the layout cannot be addressed with 32 bits.
uint32_t array_bytes(uint32_t dims, int64_t count) {
    // dims is unsigned here, so a negative value in a template reads as a huge one and fails too.
    if (dims > uint32_t(array_max_dims) || count < 0 || count > INT32_MAX)
        raise_error(err_array_too_large);
    // Summed in 64 bits so it cannot wrap before the test below: 2 dimensions and 6 elements give
    // 20 + 8 * 8 = 84 bytes.
    uint64_t n = header_size + 8 * (uint64_t(dims) + uint64_t(count));
    if (n > 0xFFFFFFF0u) raise_error(err_array_too_large);
    return uint32_t(n);
}

}  // namespace

vmaddr array_create(vmaddr templ, int32_t maxlen) {
    uint32_t dims = vm_rd32(templ);
    int32_t count = array_count(templ);
    vmaddr a = block_alloc(array_bytes(dims, count));
    vm_move_bytes(a, templ, header_size + 8 * dims);
    vm_wr32(a + 12, uint32_t(maxlen));
    array_init_elements(a, 0, count);
    return a;
}

vmaddr array_new(int32_t type, int32_t dims, const int32_t* bounds, int32_t maxlen) {
    if (dims < 0 || dims > array_max_dims) raise_error(err_array_too_large);
    int64_t count = 1;
    for (int k = 0; k < dims; k++) {
        int64_t c = bounds[2 * k + 1];
        if (c < 0) raise_error(err_array_too_large);
        count *= c;
        // Testing after every factor keeps the next product within 64 bits. It also means counts
        // 100000, 100000, 0 raise before the zero is reached.
        if (count > INT32_MAX) raise_error(err_array_too_large);
    }
    vmaddr a = block_alloc(array_bytes(uint32_t(dims), count));
    vm_wr32(a, uint32_t(dims));
    vm_wr32(a + 4, uint32_t(type));
    vm_wr32(a + 8, uint32_t(count));
    vm_wr32(a + 12, uint32_t(maxlen));
    vm_wr32(a + 16, uint32_t(count));
    for (int k = 0; k < 2 * dims; k++) vm_wr32(a + header_size + 4 * k, uint32_t(bounds[k]));
    array_init_elements(a, 0, int32_t(count));
    return a;
}

// Covers from up to but not including to. Old contents are overwritten without a release, so
// strings held there must be released beforehand.
void array_init_elements(vmaddr a, int32_t from, int32_t to) {
    vmaddr e = array_elements(a) + 8 * uint32_t(from);
    if (array_type(a) == array_strings) {
        // The empty string is stored without being counted.
        uint32_t maxlen = uint32_t(array_maxlen(a));
        for (int32_t i = from; i < to; i++, e += 8) {
            vm_wr32(e, empty_string);
            vm_wr32(e + 4, maxlen);
        }
    } else {
        for (int32_t i = from; i < to; i++, e += 8) set_integer(e, 0);
    }
}

void array_free(vmaddr a) {
    if (a == 0) return;
    if (array_type(a) == array_strings) {
        vmaddr e = array_elements(a);
        for (int32_t i = 0, n = array_count(a); i < n; i++, e += 8) string_release(vm_rd32(e));
    }
    block_free(a);
}

vmaddr array_copy(vmaddr a) {
    // The new elements hold only uncounted empty strings or zeros, so they can be overwritten
    // without a release. String elements keep maxlen_undeclared, since the loop below writes just
    // the block address.
    vmaddr b = array_create(a, maxlen_undeclared);
    int32_t n = array_count(a);
    vmaddr src = array_elements(a), dst = array_elements(b);
    if (array_type(a) == array_strings) {
        for (int32_t i = 0; i < n; i++, src += 8, dst += 8) {
            vmaddr s = vm_rd32(src);
            // Both arrays now share the block, and array_free releases it once for each of them.
            string_retain(s);
            vm_wr32(dst, s);
        }
    } else {
        vm_move_bytes(dst, src, 8 * uint32_t(n));
    }
    return b;
}

vmaddr array_element(vmaddr a, const int32_t* subscripts, int n) {
    if (n == 1) return array_element_1d(a, subscripts[0]);
    uint32_t c = 0;
    for (int k = 0; k < n; k++) {
        // A subscript below the lower bound wraps to a large unsigned value, so one compare
        // catches both ends: lower bound 1 and subscript 0 give 4294967295.
        uint32_t i = uint32_t(subscripts[k]) - uint32_t(array_lower(a, k));
        int32_t count = array_dim_count(a, k);
        if (count <= 0 || i >= uint32_t(count)) raise_error(err_subscript);
        // Row-major index: with counts 3 and 4, zero-based subscripts 2 and 1 give 2 * 4 + 1 = 9,
        // which is 72 bytes into the elements.
        c = c * uint32_t(count) + i;
    }
    // Dimension counts whose product disagrees with the element count
    // (a damaged header) must not reach outside the block.
    int32_t total = array_count(a);
    if (total <= 0 || c >= uint32_t(total)) raise_error(err_subscript);
    return array_elements(a) + 8 * c;
}
