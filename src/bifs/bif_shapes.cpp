/*
 * Expands bif_shapes.def into a table at compile time, then serves lookups by number.
 */
#include "bifs/bif_shapes.h"

namespace {

struct shape_table {
    const char* shape[512] = {};
    constexpr shape_table() {
#define SHAPE(number, letters) shape[number] = letters;
#include "bifs/bif_shapes.def"
#undef SHAPE
    }
};

// As a constexpr object, it makes a row number above 511 a compile error.
constexpr shape_table table;

}  // namespace

const char* bif_shape(int n) { return n >= 0 && n < 512 ? table.shape[n] : nullptr; }
