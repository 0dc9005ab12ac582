#pragma once
// Waits of the tests that end: a regression fails the test instead of
// hanging it until ctest's time-out.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace bounded_wait {

inline constexpr std::chrono::seconds limit{60};

// std::latch with a wait that gives up.
class Latch {
public:
    explicit Latch(std::ptrdiff_t count) : count_(count) {}
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void count_down() {
        std::lock_guard lock(mutex_);
        if (count_ > 0 && --count_ == 0) opened_.notify_all();
    }
    // Opens the latch whatever its count.
    void open() {
        std::lock_guard lock(mutex_);
        count_ = 0;
        opened_.notify_all();
    }
    // False when the latch has not opened within the time-out.
    bool wait(std::chrono::milliseconds timeout = limit) {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, timeout, [this] { return count_ == 0; });
    }
    bool try_wait() {
        std::lock_guard lock(mutex_);
        return count_ == 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    std::ptrdiff_t count_;
};

// Opens its latches when it goes, however the test leaves, so that no job is
// left held at a gate. Declare the latches before whatever joins the jobs (the
// run time, the executor) and this after it: the gates open, the jobs end,
// and only then do the latches go.
class OpenOnExit {
public:
    OpenOnExit(std::initializer_list<std::reference_wrapper<Latch>> latches)
        : latches_(latches) {}
    OpenOnExit(const OpenOnExit&) = delete;
    OpenOnExit& operator=(const OpenOnExit&) = delete;
    ~OpenOnExit() {
        for (Latch& latch : latches_) latch.open();
    }

private:
    std::vector<std::reference_wrapper<Latch>> latches_;
};

// The future's value; past the time-out the test program ends at once: the
// task still refers to the test's frame, so the test cannot go on.
template <class T>
T get(std::future<T> future, const char* what) {
    if (future.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not end within %lld s\n", what,
                     static_cast<long long>(limit.count()));
        std::abort();
    }
    return future.get();
}

}  // namespace bounded_wait
