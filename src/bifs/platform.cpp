/*
 * Keeps one process-wide answer to the family question, set to nt on first use and held until
 * platform_reset clears it.
 */
#include "bifs/platform.h"

namespace {

struct platform_state {
    bool probed = false;
    platform_family family = platform_family::nt;
};
platform_state platform;

}  // namespace

platform_family platform_family_probe() {
    if (!platform.probed) {
        platform.family = platform_family::nt;
        platform.probed = true;
    }
    return platform.family;
}

void platform_reset() { platform = platform_state{}; }
