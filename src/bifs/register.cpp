#include "bifs/register.h"

#include "bifs/bifs.h"

namespace {

struct bif_row {
    int number;
    const char* name;
    bif_fn handler;
};

constexpr bif_row rows[] = {
#define BIF(number, name, handler) {number, name, handler},
#include "bifs/register.def"
#undef BIF
};

struct bif_table {
    bif_fn handler[512] = {};
    const char* name[512] = {};
    bool native[512] = {};
    constexpr bif_table() {
        for (const auto& r : rows) {
            handler[r.number] = r.handler;
            name[r.number] = r.name;
            native[r.number] = true;
        }
    }
};

constexpr bif_table table;

}  // namespace

bif_fn native_bif(int n) { return n >= 0 && n < 512 ? table.handler[n] : nullptr; }
const char* bif_name(int n) { return n >= 0 && n < 512 ? table.name[n] : nullptr; }
bool bif_is_native_number(int n) { return n >= 0 && n < 512 && table.native[n]; }
