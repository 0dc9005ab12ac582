// After a burst of 3840x2160 previews on the default job threads, resident
// memory comes back to where it was once the job executor has gone quiet and
// trimmed the heap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "headless_driver.hpp"
#include "image/tune_allocator.hpp"
#include "preview/preview_job_slot.hpp"
#include "wixal/async.hpp"

namespace {

using namespace std::chrono_literals;
using vostrel::headless::preview_args;
using vostrel::headless::run_command;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;  // the sanitizer's own malloc
#else
constexpr bool sanitized = false;
#endif

// A 3840x2160 raster is 24 MiB; one left behind is well over this.
constexpr long margin_kib = 16 * 1024;

long resident_kib() { return vostrel::headless::process_figures().resident_kib; }

// Resident memory once the jobs of the warm-up are over and trimmed.
long settled_kib() {
    std::this_thread::sleep_for(1500ms);  // past the executor's quiet delay (0.5 s)
    return resident_kib();
}

// Polls until resident memory is within the margin of `before`; the last
// figure seen, at the latest after `limit`.
long wait_given_back(long before, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    long now = resident_kib();
    while (now > before + margin_kib && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        now = resident_kib();
    }
    return now;
}

TEST(MemoryGivenBack, AfterABurstOfLargePreviews) {
    if (sanitized) GTEST_SKIP() << "the sanitizer replaces malloc";
    (void)run_command(vostrel::stop_pre_image());
    (void)run_command(vostrel::create_pre_image(preview_args(200, 200)));
    ASSERT_TRUE(run_command(vostrel::get_task_result()).has_value());
    const long before = settled_kib();

    // Typing: each width a new job, a few ms apart, so that several job
    // threads each make a raster before the next stop.
    long peak = before;
    for (int width = 3832; width <= 3840; ++width) {
        (void)run_command(vostrel::stop_pre_image());
        EXPECT_EQ(run_command(vostrel::create_pre_image(preview_args(width, 2160))),
                  vostrel::preview_started_text);
        std::this_thread::sleep_for(5ms);
        peak = std::max(peak, resident_kib());
    }
    ASSERT_TRUE(run_command(vostrel::get_task_result()).has_value());
    peak = std::max(peak, resident_kib());

    const long after = wait_given_back(before);
    EXPECT_LE(after, before + margin_kib)
        << "resident before " << before / 1024 << " MB, peak " << peak / 1024 << " MB, after "
        << after / 1024 << " MB";
}

}  // namespace

int main(int argc, char** argv) {
    vostrel::tune_allocator();  // as the program does, before any thread
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
