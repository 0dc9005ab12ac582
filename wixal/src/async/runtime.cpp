#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "wixal/async.hpp"

namespace wixal::async {

namespace {

std::size_t requested_or(std::size_t requested, std::size_t fallback) {
    return requested > 0 ? requested : fallback;
}

void start_detached(std::function<void()> serve) { std::thread(std::move(serve)).detach(); }

// A tuned allocator keeps what the jobs freed; once they are all done that
// memory goes back to the system, all arenas at once.
void give_back_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace

std::size_t usable_cpus() {
#if defined(__linux__)
    // The pid names the main thread; a mask too small for the kernel's
    // (more than CPU_SETSIZE CPUs) fails with EINVAL, so grow it.
    for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        const bool got = sched_getaffinity(getpid(), bytes, set) == 0;
        const bool too_small = !got && errno == EINVAL;
        const int count = got ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (count > 0) return static_cast<std::size_t>(count);
        if (!too_small) break;
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t default_job_threads(std::size_t cpus) { return std::clamp<std::size_t>(cpus, 2, 4); }

struct ThreadJobExecutor::Shared {
    struct Entry {
        std::function<void()> run;
        std::function<bool()> dropped;  // may be empty
    };

    explicit Shared(Options o)
        : max_threads(requested_or(o.max_threads, default_job_threads(usable_cpus()))),
          idle_timeout(o.idle_timeout),
          quiet_delay(o.quiet_delay),
          on_idle(o.on_idle ? std::move(o.on_idle) : give_back_freed_memory),
          start_thread(o.start_thread ? std::move(o.start_thread) : start_detached) {}

    const std::size_t max_threads;
    const std::chrono::milliseconds idle_timeout;
    const std::chrono::milliseconds quiet_delay;
    const std::function<void()> on_idle;
    const std::function<void(std::function<void()>)> start_thread;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<Entry> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t running = 0;
    bool idle_due = false;  // a job ended since on_idle last ran
    bool stopping = false;

    bool ready() const { return stopping || !queue.empty(); }

    // Moves the jobs aborted before they started out of the queue; the
    // caller destroys them once the lock is gone.
    void take_dropped(std::vector<Entry>& out) {
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->dropped && it->dropped()) {
                out.push_back(std::move(*it));
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
    }

    void serve() {
        std::vector<Entry> dropped;
        std::unique_lock lock(mutex);
        for (;;) {
            take_dropped(dropped);
            if (!dropped.empty()) {
                lock.unlock();
                dropped.clear();
                lock.lock();
                continue;
            }
            if (queue.empty()) {
                if (stopping) break;
                ++idle;
                if (idle_due && running == 0) {
                    const bool woken = wake.wait_for(lock, quiet_delay, [this] { return ready(); });
                    --idle;
                    if (!woken && idle_due && running == 0) {
                        idle_due = false;
                        lock.unlock();
                        on_idle();
                        lock.lock();
                    }
                    continue;
                }
                const bool woken = wake.wait_for(lock, idle_timeout, [this] { return ready(); });
                --idle;
                if (!woken) break;  // idle for long enough: give the thread back
                continue;
            }
            auto job = std::move(queue.front().run);
            queue.pop_front();
            ++running;
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            --running;
            idle_due = true;
        }
        --threads;
        ended.notify_all();
    }
};

ThreadJobExecutor::ThreadJobExecutor() : ThreadJobExecutor(Options{}) {}

ThreadJobExecutor::ThreadJobExecutor(Options options)
    : shared_(std::make_shared<Shared>(std::move(options))) {}

ThreadJobExecutor::~ThreadJobExecutor() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
    shared_->ended.wait(lock, [this] { return shared_->threads == 0; });
}

void ThreadJobExecutor::submit(std::function<void()> job) { submit_droppable(std::move(job), {}); }

void ThreadJobExecutor::submit_droppable(std::function<void()> job, std::function<bool()> dropped) {
    std::vector<Shared::Entry> gone;
    std::lock_guard lock(shared_->mutex);
    shared_->take_dropped(gone);
    shared_->queue.push_back({std::move(job), std::move(dropped)});
    if (shared_->idle > 0) shared_->wake.notify_one();
    if (shared_->idle >= shared_->queue.size() || shared_->threads >= shared_->max_threads)
        return;  // an idle thread takes it, or the next thread to finish a job does
    try {
        // Detached: a thread that idles out ends on its own; the destructor
        // waits for the count, and the thread keeps the shared state alive.
        shared_->start_thread([shared = shared_] { shared->serve(); });
        ++shared_->threads;
    } catch (...) {
        // A live thread takes the job when it is free; with none, the caller
        // learns that the job cannot run.
        if (shared_->threads > 0) return;
        shared_->queue.pop_back();
        throw;
    }
}

std::size_t ThreadJobExecutor::max_threads() const { return shared_->max_threads; }

std::size_t ThreadJobExecutor::threads() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->threads;
}

std::size_t ThreadJobExecutor::queued() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->queue.size();
}

namespace {

std::mutex shared_options_mutex;
std::optional<Runtime::Options> shared_options;
bool shared_made = false;

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : worker_threads_(requested_or(options.worker_threads, std::max<std::size_t>(2, usable_cpus()))),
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
