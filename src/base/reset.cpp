#include "base/reset.h"

#include "base/process.h"

namespace {

// A fixed array: registration may run before main, and a few units need it.
constexpr int max_link_resets = 32;
reset_fn link_resets[max_link_resets];
int link_reset_count = 0;

}  // namespace

void register_link_reset(reset_fn fn) {
    for (int i = 0; i < link_reset_count; i++)
        if (link_resets[i] == fn) return;
    if (link_reset_count == max_link_resets) fatal_stop("internal error: too many link resets");
    link_resets[link_reset_count++] = fn;
}

void run_link_resets() {
    for (int i = 0; i < link_reset_count; i++) link_resets[i]();
}
