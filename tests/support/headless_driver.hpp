#pragma once
// Runs the batch and preview commands without a window: an event sink stands
// in for the page, and a job executor that can hold jobs back and report when
// every job has ended. Used by the tests and the benchmarks.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arguments/command_args.hpp"
#include "bounded_wait.hpp"
#include "wixal/async.hpp"
#include "wixal/window.hpp"

namespace vostrel::headless {

struct RecordedEvent {
    std::string event;
    wixal::json payload;
};

// Records every emitted event. A hook, if set, runs after the event is
// recorded, on the emitting thread: it may block (to hold a job at an image)
// or fail the emission (as a closed window does).
class EventSink final : public wixal::WindowBackend {
public:
    using Hook = std::function<wixal::Result<void>(std::size_t number, const RecordedEvent&)>;

    explicit EventSink(std::string label = "main") : label_(std::move(label)) {}

    const std::string& label() const override { return label_; }

    wixal::Result<void> emit(std::string_view event, const wixal::json& payload) override {
        RecordedEvent recorded{std::string(event), payload};
        std::size_t number;
        Hook hook;
        bool wake;
        {
            std::lock_guard lock(mutex_);
            events_.push_back(recorded);
            number = events_.size();
            hook = hook_;
            wake = number >= wanted_;  // a waiter is woken once, not at every image
        }
        if (wake) changed_.notify_all();
        if (hook) return hook(number, recorded);
        return {};
    }

    void set_hook(Hook hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Waits until at least `count` events have arrived; false on time-out.
    bool wait_for_events(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        wanted_ = count;
        const bool reached =
            changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
        wanted_ = no_waiter;
        return reached;
    }

private:
    static constexpr std::size_t no_waiter = static_cast<std::size_t>(-1);
    std::size_t wanted_ = no_waiter;
    std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    Hook hook_;
};

// A window handle on a sink; the handle keeps the sink alive.
inline wixal::Window window_of(const std::shared_ptr<EventSink>& sink) {
    return wixal::Window(sink);
}

// Job executor that runs jobs on the default job threads, can hold new jobs
// back until released, and can wait until no job is queued or running.
class TrackedJobExecutor final : public wixal::async::JobExecutor {
public:
    explicit TrackedJobExecutor(wixal::async::ThreadJobExecutor::Options threads = {})
        : threads_(std::move(threads)) {}

    void submit(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex_);
            if (std::exchange(fail_next_, false))
                throw std::runtime_error("no thread for the job");  // as thread creation can
        }
        auto tracked = [this, job = std::move(job)]() mutable {
            job();
            job = nullptr;
            std::lock_guard lock(mutex_);
            --unfinished_;
            changed_.notify_all();
        };
        {
            std::lock_guard lock(mutex_);
            ++unfinished_;
            ++submitted_;
            if (holding_) {
                held_.push_back(std::move(tracked));
                changed_.notify_all();
                return;
            }
        }
        hand_to_threads(std::move(tracked));
    }

    // The next submit throws, as the job threads do when no thread can be made.
    void fail_next_submit() {
        std::lock_guard lock(mutex_);
        fail_next_ = true;
    }

    // New jobs wait until release_held() (or hold(false)).
    void hold(bool on) {
        {
            std::lock_guard lock(mutex_);
            holding_ = on;
        }
        if (!on) release_held();
    }

    // Hands every held job to the threads; if they refuse any, the first
    // refusal is rethrown once the rest have been handed over.
    void release_held() {
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(held_);
        }
        std::exception_ptr refused;
        for (auto& job : jobs) {
            try {
                hand_to_threads(std::move(job));
            } catch (...) {
                if (!refused) refused = std::current_exception();
            }
        }
        if (refused) std::rethrow_exception(refused);
    }

    std::size_t held() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    std::size_t submitted() const {
        std::lock_guard lock(mutex_);
        return submitted_;
    }

    // Waits until `count` jobs are held back; false on time-out.
    bool wait_held(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return held_.size() >= count; });
    }

    // Waits until every submitted job that is not held back has ended.
    bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return unfinished_ == held_.size(); });
    }

private:
    void hand_to_threads(std::function<void()> tracked) {
        try {
            threads_.submit(std::move(tracked));
        } catch (...) {
            // Never to run: not counted as unfinished.
            std::lock_guard lock(mutex_);
            --unfinished_;
            --submitted_;
            changed_.notify_all();
            throw;
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> held_;
    std::size_t unfinished_ = 0;
    std::size_t submitted_ = 0;
    bool holding_ = false;
    bool fail_next_ = false;
    wixal::async::ThreadJobExecutor threads_;  // last: its threads end before the rest goes
};

inline CreateImageArgs batch_args(wixal::Window window, std::string image_num,
                                  std::string image_format, std::string height, std::string width,
                                  std::string image_exif, std::string step,
                                  std::string output_path) {
    return CreateImageArgs{std::move(window),    std::move(image_num), std::move(image_format),
                           std::move(height),    std::move(width),     std::string(),
                           std::move(image_exif), std::move(step),     std::move(output_path)};
}

// Runs one command body as a task of the shared run time and waits for it,
// within bounds.
template <class T>
T run_command(wixal::async::awaitable<T> task) {
    return bounded_wait::get(
        asio::co_spawn(wixal::async::runtime().executor(), std::move(task), asio::use_future),
        "a command");
}

// The preview's form at this size, the other fields as the page fills them.
inline CreatePreImageArgs preview_args(int width, int height) {
    return {"10", "jpg", std::to_string(height), std::to_string(width), "",
            "2023-09-24 09:30:00", "3600"};
}

// This process's threads and resident memory, as /proc/self/status has them.
struct ProcessFigures {
    long threads = 0;
    long resident_kib = 0;
};

inline ProcessFigures process_figures() {
    ProcessFigures f;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:")
            status >> f.threads;
        else if (key == "VmRSS:")
            status >> f.resident_kib;
        std::getline(status, key);
    }
    return f;
}

}  // namespace vostrel::headless
