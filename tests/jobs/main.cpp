#include <gtest/gtest.h>

#include "support.hpp"

namespace jobs_test {

namespace {
std::shared_ptr<vostrel::headless::TrackedJobExecutor> executor;
}

vostrel::headless::TrackedJobExecutor& job_executor() { return *executor; }

}  // namespace jobs_test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    jobs_test::executor = std::make_shared<vostrel::headless::TrackedJobExecutor>();
    // Two workers, as on a small machine; jobs go through the tracked executor.
    wixal::async::configure_runtime({.worker_threads = 2, .job_executor = jobs_test::executor});
    return RUN_ALL_TESTS();
}
