#include "bifs/register.h"

#include <cstddef>
#include <iterator>

#include "base/reset.h"
#include "bifs/arrays.h"
#include "bifs/bif_shapes.h"
#include "bifs/bifs.h"
#include "bifs/exec.h"
#include "bifs/files.h"
#include "bifs/memory_bifs.h"
#include "bifs/pipes.h"
#include "bifs/platform.h"
#include "bifs/serial.h"
#include "bifs/sound.h"
#include "bifs/system.h"
#include "bifs/time.h"
#include "vm/code_cache.h"
#include "vm/interp.h"

namespace {

struct bif_row {
    int number;
    const char* name;
    const char* shape;
    bif_fn handler;
};

constexpr bif_row rows[] = {
#define BIF(number, name, shape, handler, decoded, what, errors) {number, name, shape, handler},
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

constexpr bool shape_letters_known() {
    for (const auto& r : rows)
        for (const char* c = r.shape; *c; c++)
            if (*c != 'N' && *c != 'S' && *c != 'A' && *c != 'B' && *c != 'I' && *c != '?') return false;
    return true;
}
static_assert(shape_letters_known(), "register.def: a shape letter that is not N, S, A, B, I or ?");

struct bif_table {
    bif_fn handler[512] = {};
    const char* name[512] = {};
    const char* shape[512] = {};
    // Kept apart from the handler because a row may carry a null handler: its number still counts
    // as native while native_bif returns nullptr for it.
    bool native[512] = {};
    constexpr bif_table() {
        for (const auto& r : rows) {
            handler[r.number] = r.handler;
            name[r.number] = r.name;
            shape[r.number] = r.shape;
            native[r.number] = true;
        }
    }
};

constexpr bif_table table;

// The decoded column's values.
constexpr bif_fast_path no_fast{};
constexpr bif_fast_path fast_divide{bf_divide};
constexpr bif_fast_path fast_int{bf_int};
constexpr bif_fast_path fast_len{bf_len};
// The function pointer is stored under a neutral type, so it must be cast back to the type that
// belongs to its kind before it is called. The typed wrappers below keep kind and signature
// paired; use them rather than calling this directly.
template <typename F>
bif_fast_path fast_work(bif_fast_kind kind, F work) {
    return {kind, nullptr, nullptr, reinterpret_cast<void (*)()>(work)};
}
bif_fast_path fast_value(bif_value_fn f) { return fast_work(bf_value, f); }
bif_fast_path fast_packb(bif_packb_fn f) { return fast_work(bf_packb, f); }
bif_fast_path fast_unpackb(bif_unpackb_fn f) { return fast_work(bf_unpackb, f); }
bif_fast_path fast_pos(bif_pos_fn f) { return fast_work(bf_pos, f); }
bif_fast_path fast_hash_store(bif_hash_store_fn f) { return fast_work(bf_hash_store, f); }
bif_fast_path fast_hash_lookup(bif_hash_lookup_fn f) { return fast_work(bf_hash_lookup, f); }

// Built on first use: bif_table_reset runs from other units' start-up.
const bif_fast_path& fast_of(int n) {
    struct fast_table {
        bif_fast_path entry[512];
        fast_table() {
            const bif_fast_path decoded[] = {
#define BIF(number, name, shape, handler, decoded, what, errors) decoded,
#include "bifs/register.def"
#undef BIF
            };
            // rows and decoded come from the same include in the same order, so index i means the
            // same row in both.
            for (size_t i = 0; i < std::size(rows); i++) {
                bif_fast_path f = decoded[i];
                // A fast path is kept only beside a real handler; otherwise the entry stays
                // default, even if the row names a fast path.
                if (f.kind == bf_none || rows[i].handler == nullptr) continue;
                f.handler = rows[i].handler;
                f.shape = rows[i].shape;
                entry[rows[i].number] = f;
            }
        }
    };
    static const fast_table t;
    // No range check here: n must already be 0 ... 511, which native_bif_fast ensures.
    return t.entry[n];
}

}  // namespace

void bif_table_reset() {
    for (int n = 0; n < 512; n++) {
        bif_fn h = native_bif(n);
        // A number without a handler still gets a callable entry, never a null pointer.
        bif_handler_table[n] = h ? h : bif_unimplemented;
        bif_fast_table[n] = native_bif_fast(n);
    }
}

void bifs_reset() {
    file_handles_close_all();
    raw_memory_forget();
    table_memo_reset();
    scanner_reset();
    time_reset();
    system_reset();
    arrays_reset();
    exec_reset();
    pipes_reset();
    serial_reset();
    platform_reset();
    sound_reset();
}

void bifs_install() {
    bif_table_reset();
    register_link_reset(random_reset);
    interp_hook.poll_serial = serial_poll;
    interp_hook.stop_sound = sound_stop;
}

bif_fn native_bif(int n) { return n >= 0 && n < 512 ? table.handler[n] : nullptr; }
const char* bif_name(int n) { return n >= 0 && n < 512 ? table.name[n] : nullptr; }
bool bif_is_native_number(int n) { return n >= 0 && n < 512 && table.native[n]; }
const char* bif_shape(int n) { return n >= 0 && n < 512 ? table.shape[n] : nullptr; }
bif_fast_path native_bif_fast(int n) { return n >= 0 && n < 512 ? fast_of(n) : bif_fast_path{}; }
