#pragma once

namespace vostrel {

// Keeps freed rasters and encoder buffers in the heap instead of returning
// them to the system, so the next image does not fault its pages in again;
// all threads share one arena, so malloc_trim(0) can give it all back once
// the jobs are done. Call once, early in main before any thread starts (and
// in the benchmarks and tests that stand for the program).
void tune_allocator();

}  // namespace vostrel
