#include "image/tune_allocator.hpp"

#include <malloc.h>

namespace vostrel {

void tune_allocator() {
    // Page faults cost far more than the work done on a fresh page here.
    // Blocks up to 32 MiB (a 1920x1080 raster is 6 MiB) come from the heap and
    // stay there after free; larger ones are still mapped and unmapped.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    mallopt(M_TOP_PAD, 16 * 1024 * 1024);
}

}  // namespace vostrel
