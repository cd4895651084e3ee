// The program-flow bifs (program.cpp): ending the program, replacing the
// image, handler blocks and the yield controls.
#pragma once

#include <cstdint>

#include "vm/memory.h"

// Image replacement's second half, which start-up installs (it knows the
// image layout and linking): takes `len` bytes at `text` as the new image,
// leaves every frame, frees the old image and its routine records and links
// the new one on the same stack. Empty: bif 372 stops as a damaged image.
extern void (*replace_image_hook)(vmaddr text, uint32_t len);
