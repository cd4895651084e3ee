// Stand-in for the linking step until startup/link.cpp exists: it checks
// the image as linking will and then stops, so bound programs already fail
// the way they will fail for a bad image. It compiles to nothing once the
// real link.cpp is there; delete this file then.
#if !__has_include("startup/link.cpp")

#include "startup/image.h"
#include "startup/link.h"
#include "startup/process.h"

__attribute__((weak)) void link_and_start() {
    image_check_and_relocate();
    fatal_stop("the interpreter is not part of this build yet");
}

#endif
