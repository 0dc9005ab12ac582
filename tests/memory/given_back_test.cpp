// After a burst of 3840x2160 previews on the default job threads, resident
// memory comes back to where it was once the job executor has gone quiet and
// trimmed the heap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bounded_wait.hpp"
#include "image/tune_allocator.hpp"
#include "preview/preview_job_slot.hpp"
#include "wixal/async.hpp"

namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;  // the sanitizer's own malloc
#else
constexpr bool sanitized = false;
#endif

// A 3840x2160 raster is 24 MiB; one left behind is well over this.
constexpr long margin_kib = 16 * 1024;

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        if (key == "VmRSS:") status >> value;
        std::getline(status, key);
    }
    return value;
}

template <class T>
T run_sync(wixal::async::awaitable<T> task) {
    return bounded_wait::get(
        asio::co_spawn(wixal::async::runtime().executor(), std::move(task), asio::use_future),
        "a preview command");
}

vostrel::CreatePreImageArgs form(int width, int height) {
    return {"10", "jpg", std::to_string(height), std::to_string(width), "",
            "2023-09-24 09:30:00", "3600"};
}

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
    (void)run_sync(vostrel::stop_pre_image());
    (void)run_sync(vostrel::create_pre_image(form(200, 200)));
    ASSERT_TRUE(run_sync(vostrel::get_task_result()).has_value());
    const long before = settled_kib();

    // Typing: each width a new job, a few ms apart, so that several job
    // threads each make a raster before the next stop.
    long peak = before;
    for (int width = 3832; width <= 3840; ++width) {
        (void)run_sync(vostrel::stop_pre_image());
        EXPECT_EQ(run_sync(vostrel::create_pre_image(form(width, 2160))),
                  vostrel::preview_started_text);
        std::this_thread::sleep_for(5ms);
        peak = std::max(peak, resident_kib());
    }
    ASSERT_TRUE(run_sync(vostrel::get_task_result()).has_value());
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
