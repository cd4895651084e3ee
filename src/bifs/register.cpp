#include "bifs/register.h"

#include <cstddef>
#include <iterator>

#include "base/reset.h"
#include "bifs/arrays.h"
#include "bifs/bifs.h"
#include "bifs/exec.h"
#include "bifs/files.h"
#include "bifs/memory_bifs.h"
#include "bifs/pipes.h"
#include "bifs/platform.h"
#include "bifs/serial.h"
#include "bifs/system.h"
#include "bifs/time.h"
#include "vm/interp.h"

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

// The rows must name each number once, in order, and cover exactly the
// native numbers; a slip here would silently give a number two meanings.
constexpr bool rows_in_order() {
    for (size_t i = 0; i < std::size(rows); i++) {
        if (rows[i].number < 0 || rows[i].number > 511) return false;
        if (i > 0 && rows[i].number <= rows[i - 1].number) return false;
    }
    return true;
}
static_assert(rows_in_order(), "register.def: bif numbers out of order, repeated or out of range");
static_assert(std::size(rows) == 180, "register.def: the run-time has 180 native bif numbers");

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

void bif_table_reset() {
    for (int n = 0; n < 512; n++) {
        bif_fn h = native_bif(n);
        bif_handler_table[n] = h ? h : bif_unimplemented;
    }
}

void bifs_reset() {
    file_handles_close_all();
    raw_memory_forget();
    scanner_reset();
    time_reset();
    system_reset();
    arrays_reset();
    exec_reset();
    pipes_reset();
    serial_reset();
    platform_reset();
}

void bifs_install() {
    bif_table_reset();
    bif_fast.divide = bif_DIVIDE;
    bif_fast.int_ = bif_INT;
    bif_fast.pos = bif_POS;
    bif_fast.hash_store = bif_hash_store;
    bif_fast.hash_lookup = bif_hash_lookup;
    bif_fast.packb = bif_PACKB;
    bif_fast.unpackb = bif_UNPACKB;
    bif_fast.value_of = numeric_value_of;
    bif_fast.packb_cells = packb_cells;
    bif_fast.unpackb_cells = unpackb_cells;
    bif_fast.pos_cells = pos_cells;
    bif_fast.hash_store_cells = hash_store_cells;
    bif_fast.hash_lookup_cells = hash_lookup_cells;
    register_link_reset(random_reset);
    interp_hook.poll_serial = serial_poll;
}

bif_fn native_bif(int n) { return n >= 0 && n < 512 ? table.handler[n] : nullptr; }
const char* bif_name(int n) { return n >= 0 && n < 512 ? table.name[n] : nullptr; }
bool bif_is_native_number(int n) { return n >= 0 && n < 512 && table.native[n]; }
