#pragma once

namespace vostrel {

// Keeps freed rasters and encoder buffers in the heap instead of returning
// them to the system, so the next image does not fault its pages in again.
// Call once, early in main (and in the benchmarks).
void tune_allocator();

}  // namespace vostrel
