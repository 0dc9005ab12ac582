// A burst of awaited stop_pre_image -> create_pre_image pairs through the
// preview commands, as fast typing makes them (the width changes each pair:
// W-N+1 ... W): the peak of job threads and resident memory during the
// burst, and both again after a quiet spell, against the figures before it.
// The allocator is set up as the program sets it up.
//
//   vostrel_preview_burst_bench [--pairs N] [--width W] [--height H] [--idle S]
//                               [--gap-ms G]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "image/tune_allocator.hpp"
#include "headless_driver.hpp"
#include "preview/preview_job_slot.hpp"
#include "wixal/async.hpp"

namespace {

using Figures = vostrel::headless::ProcessFigures;
using vostrel::headless::preview_args;
using vostrel::headless::run_command;

Figures now() { return vostrel::headless::process_figures(); }

void print(const char* when, const Figures& f) {
    std::printf("%-26s %4ld threads %8.1f MB resident\n", when, f.threads, f.resident_kib / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 60, width = 1920, height = 1080, idle_seconds = 10, gap_ms = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--pairs")) pairs = value;
        else if (!std::strcmp(argv[i], "--width")) width = value;
        else if (!std::strcmp(argv[i], "--height")) height = value;
        else if (!std::strcmp(argv[i], "--idle")) idle_seconds = value;
        else if (!std::strcmp(argv[i], "--gap-ms")) gap_ms = value;
    }
    vostrel::tune_allocator();  // as the program does

    // Warm: the run time, the font and one small preview, then a quiet spell.
    (void)run_command(vostrel::stop_pre_image());
    (void)run_command(vostrel::create_pre_image(preview_args(200, 200)));
    (void)run_command(vostrel::get_task_result());
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const Figures before = now();

    std::atomic<bool> sampling = true;
    Figures peak = before;
    std::thread sampler([&] {
        while (sampling) {
            const Figures f = now();
            peak.threads = std::max(peak.threads, f.threads);
            peak.resident_kib = std::max(peak.resident_kib, f.resident_kib);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < pairs; ++k) {
        (void)run_command(vostrel::stop_pre_image());
        (void)run_command(vostrel::create_pre_image(preview_args(width - (pairs - 1) + k, height)));
        // The page's round trips between two keystrokes: without them every
        // job but the last is dropped before a thread takes it.
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
    const auto last = run_command(vostrel::get_task_result());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    sampling = false;
    sampler.join();
    const Figures after = now();

    std::printf("%d stop->create pairs at %d..%dx%d, %d ms apart, then get_task_result: %.2f s, last preview %s\n",
                pairs, width - (pairs - 1), width, height, gap_ms, seconds, last ? "delivered" : "none");
    print("before (idle)", before);
    print("peak during the burst", peak);
    const std::string after_label = "after " + std::to_string(idle_seconds) + " s idle";
    print(after_label.c_str(), after);
    std::printf("after - before: %+ld threads, %+.1f MB\n", after.threads - before.threads,
                (after.resident_kib - before.resident_kib) / 1024.0);
    return 0;
}
