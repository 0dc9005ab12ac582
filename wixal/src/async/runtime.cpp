#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

#include "wixal/async.hpp"

namespace wixal::async {

struct ThreadJobExecutor::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool stopping = false;

    void serve() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            --idle;
            if (queue.empty()) return;  // stopping, and nothing left to run
            auto job = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }
};

ThreadJobExecutor::ThreadJobExecutor() : shared_(std::make_shared<Shared>()) {}

ThreadJobExecutor::~ThreadJobExecutor() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        threads.swap(shared_->threads);
    }
    shared_->wake.notify_all();
    for (auto& thread : threads) thread.join();
}

void ThreadJobExecutor::submit(std::function<void()> job) {
    std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back(std::move(job));
    // One idle thread per queued job; otherwise the set grows.
    if (shared_->idle >= shared_->queue.size()) {
        shared_->wake.notify_one();
        return;
    }
    try {
        shared_->threads.emplace_back([shared = shared_] { shared->serve(); });
    } catch (...) {
        // No thread to run it: the caller learns so and the job never runs.
        shared_->queue.pop_back();
        throw;
    }
}

namespace {

std::size_t pool_size(std::size_t requested) {
    if (requested > 0) return requested;
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

std::mutex shared_options_mutex;
std::optional<Runtime::Options> shared_options;
bool shared_made = false;

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : worker_threads_(pool_size(options.worker_threads)),
      pool_(worker_threads_),
      jobs_(options.job_executor ? std::move(options.job_executor)
                                 : std::make_shared<ThreadJobExecutor>()) {}

Runtime::~Runtime() {
    jobs_.reset();
    pool_.join();
}

Runtime& runtime() {
    static Runtime* const shared = [] {
        std::lock_guard lock(shared_options_mutex);
        shared_made = true;
        return new Runtime(shared_options.value_or(Runtime::Options{}));
    }();
    return *shared;
}

bool configure_runtime(Runtime::Options options) {
    std::lock_guard lock(shared_options_mutex);
    if (shared_made) return false;
    shared_options = std::move(options);
    return true;
}

namespace detail {

void report_task_failure(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wixal: a task failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "wixal: a task failed\n");
    }
}

}  // namespace detail

}  // namespace wixal::async
