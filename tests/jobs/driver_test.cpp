// The headless driver's own bookkeeping, which the other job tests wait on.
#include <gtest/gtest.h>

#include <chrono>
#include <system_error>

#include "headless_driver.hpp"

using vostrel::headless::TrackedJobExecutor;
using namespace std::chrono_literals;

namespace {

// Threads that can never be made.
wixal::async::ThreadJobExecutor::Options no_threads() {
    wixal::async::ThreadJobExecutor::Options o;
    o.start_thread = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    return o;
}

}  // namespace

// A job the threads refuse, handed over at submit or when held jobs are
// released, never runs: it is not left counted as unfinished.
TEST(TrackedJobExecutor, AJobTheThreadsRefuseIsNotWaitedFor) {
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "released after a hold" : "submitted");
        TrackedJobExecutor jobs(no_threads());
        bool ran = false;
        jobs.hold(held);
        if (held) {
            jobs.submit([&] { ran = true; });
            jobs.submit([&] { ran = true; });
            EXPECT_EQ(jobs.held(), 2u);
            EXPECT_THROW(jobs.release_held(), std::system_error);
            EXPECT_EQ(jobs.held(), 0u);
        } else {
            EXPECT_THROW(jobs.submit([&] { ran = true; }), std::system_error);
        }
        EXPECT_TRUE(jobs.wait_idle(2s));
        EXPECT_EQ(jobs.submitted(), 0u);
        EXPECT_FALSE(ran);
    }
}
