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
    // One arena for every thread. A thread arena shrinks its top only in
    // free(), above the trim threshold, so with the threshold above each job
    // thread would keep its last raster for good; the main arena's top goes
    // back to the system when the job executor trims after the jobs.
    mallopt(M_ARENA_MAX, 1);
}

}  // namespace vostrel
