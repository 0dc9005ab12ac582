#pragma once
// Runtime, TaskHandle, spawn, spawn_blocking and Mutex of wixal::async.
// Included by wixal/async.hpp; include that header, not this one.
#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace wixal::async {

class CancellationToken;

// Where jobs (callables that hold a thread from start to end) run.
class JobExecutor {
public:
    virtual ~JobExecutor() = default;
    virtual void submit(std::function<void()> job) = 0;
    // As submit; `dropped` tells, from any thread, that the job was aborted
    // before it started, so that it can be let go without taking a thread.
    virtual void submit_droppable(std::function<void()> job, std::function<bool()> dropped) {
        (void)dropped;
        submit(std::move(job));
    }
};

// CPUs this process may run on, not the machine's count: the affinity mask of
// its main thread, whichever thread asks (a thread that narrowed its own mask
// does not narrow the answer); at least 1.
std::size_t usable_cpus();
// The default bound of job threads for `cpus` usable CPUs: that many, but at
// least 2 (a batch and a preview side by side) and at most 4 (renders that a
// burst of typing has already replaced each hold a raster until they end).
std::size_t default_job_threads(std::size_t cpus);

// Job threads made on demand up to a bound, so that a batch, a preview and
// the tasks never wait on one another, while a burst of aborted previews
// cannot pile up threads and rasters. Jobs beyond the bound wait in order of
// submission; a job aborted while it waits is let go without a thread, so a
// new job waits at most for jobs that were already running. Idle threads end
// after a while.
class ThreadJobExecutor final : public JobExecutor {
public:
    struct Options {
        std::size_t max_threads = 0;  // 0: default_job_threads(usable_cpus())
        std::chrono::milliseconds idle_timeout{5000};
        // Once every job has ended and none came for this long, on_idle runs
        // on a job thread (by default it gives freed memory back to the system).
        std::chrono::milliseconds quiet_delay{500};
        std::function<void()> on_idle = {};
        // Starts one job thread running `serve`, detached; throws when no
        // thread can be made. Empty: a std::thread. Tests make it fail.
        std::function<void(std::function<void()> serve)> start_thread = {};
    };

    ThreadJobExecutor();
    explicit ThreadJobExecutor(Options options);
    // Runs every job already submitted, then waits until the count of job
    // threads is zero: each thread has left its loop, though it may not have
    // exited yet (it holds the shared state, not this object).
    ~ThreadJobExecutor() override;
    // Queues the job and starts a thread for it when none is idle and the
    // bound allows. If no thread can be made, the job stays queued for the
    // threads that are alive; with none alive it is dropped and this throws.
    void submit(std::function<void()> job) override;
    // As submit. `dropped` runs under the executor's lock, on any thread: it
    // must be quick and must not call back into the executor.
    void submit_droppable(std::function<void()> job, std::function<bool()> dropped) override;

    std::size_t max_threads() const;
    std::size_t threads() const;  // alive now, busy or idle
    std::size_t queued() const;   // waiting for a thread

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

class Runtime {
public:
    struct Options {
        std::size_t worker_threads = 0;             // 0: max(2, usable_cpus())
        std::shared_ptr<JobExecutor> job_executor;  // null: a ThreadJobExecutor
    };
    using executor_type = asio::thread_pool::executor_type;

    Runtime();
    explicit Runtime(Options options);
    // Joins the job threads first (their ends post to the pool), then the
    // pool. It joins them only if it holds the last reference to the job
    // executor; otherwise no task may be waiting for a job by then.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    executor_type executor() { return pool_.get_executor(); }
    JobExecutor& jobs() { return *jobs_; }
    std::size_t worker_threads() const { return worker_threads_; }

private:
    std::size_t worker_threads_;
    asio::thread_pool pool_;
    std::shared_ptr<JobExecutor> jobs_;
};

// The shared run time, made on first use and never destroyed, so that a job
// still running when the process exits does not hold up the exit.
Runtime& runtime();
// Sets the options of the shared run time; only before its first use.
// Returns false (and changes nothing) once it exists.
bool configure_runtime(Runtime::Options options);

namespace detail {

// The result type of a task; a void task yields std::monostate.
template <class T>
using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

void report_task_failure(std::exception_ptr error) noexcept;

// Resumes a suspended coroutine (its completion handler) on its own executor.
template <class Handler>
std::function<void()> make_resumer(Handler handler) {
    auto shared = std::make_shared<Handler>(std::move(handler));
    return [shared]() {
        auto executor = asio::get_associated_executor(*shared);
        asio::post(executor, [shared]() { std::move (*shared)(); });
    };
}

template <class T>
class TaskState {
public:
    enum class Phase { pending, running, ended };

    // The work to run, or nothing once taken or aborted.
    using Body = std::variant<std::monostate, std::function<std::optional<T>()>,
                              std::shared_ptr<asio::awaitable<std::optional<T>>>>;

    explicit TaskState(Body body) : body_(std::move(body)) {}

    // Takes the work out if the task may still start.
    Body begin() {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::pending) return {};
        phase_ = Phase::running;
        started_ = true;
        return std::exchange(body_, Body{});
    }

    void finish(std::optional<T> result) {
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard lock(mutex_);
            phase_ = Phase::ended;
            if (!discard_) result_ = std::move(result);
            waiters.swap(waiters_);
        }
        result.reset();
        for (auto& resume : waiters) resume();
    }

    void abort() {
        Body body;
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard lock(mutex_);
            if (phase_ == Phase::pending) {
                phase_ = Phase::ended;
                body = std::exchange(body_, Body{});
                waiters.swap(waiters_);
            } else if (phase_ == Phase::running) {
                discard_ = true;
            }
        }
        body = Body{};  // the arguments go now, not when the queued start comes round
        for (auto& resume : waiters) resume();
    }

    // Ended before it began: aborted while it waited.
    bool ended_unstarted() {
        std::lock_guard lock(mutex_);
        return phase_ == Phase::ended && !started_;
    }

    void discard() {
        std::lock_guard lock(mutex_);
        discard_ = true;
        result_.reset();
    }

    template <class Handler>
    void on_end(Handler handler) {
        auto resume = make_resumer(std::move(handler));
        {
            std::lock_guard lock(mutex_);
            if (phase_ != Phase::ended) {
                waiters_.push_back(std::move(resume));
                return;
            }
        }
        resume();
    }

    std::optional<T> take_result() {
        std::lock_guard lock(mutex_);
        return std::exchange(result_, std::nullopt);
    }

private:
    std::mutex mutex_;
    Phase phase_ = Phase::pending;
    bool discard_ = false;
    bool started_ = false;
    Body body_;
    std::optional<T> result_;
    std::vector<std::function<void()>> waiters_;
};

template <class T>
auto async_wait_end(std::shared_ptr<TaskState<T>> state) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [state](auto handler) { state->on_end(std::move(handler)); }, asio::use_awaitable);
}

// Returns, never assigns, the result: GCC 12 at -O2 leaves an optional that is
// assigned inside a try block in an indeterminate state when the call throws.
template <class T>
std::optional<T> call_guarded(const std::function<std::optional<T>()>& fn) noexcept {
    try {
        return fn();
    } catch (...) {
        report_task_failure(std::current_exception());
        return std::nullopt;
    }
}

template <class T>
void run_blocking(const std::shared_ptr<TaskState<T>>& state) {
    auto body = state->begin();
    auto* fn = std::get_if<std::function<std::optional<T>()>>(&body);
    if (!fn) return;
    std::optional<T> result = call_guarded(*fn);
    body = {};  // release the job's arguments before anyone sees the end
    state->finish(std::move(result));
}

template <class T>
asio::awaitable<void> run_coroutine(std::shared_ptr<TaskState<T>> state) {
    auto body = state->begin();
    auto* task = std::get_if<std::shared_ptr<asio::awaitable<std::optional<T>>>>(&body);
    if (!task) co_return;
    std::optional<T> result = co_await std::move(**task);  // as_optional catches
    body = {};
    state->finish(std::move(result));
}

template <class T>
asio::awaitable<std::optional<Value<T>>> as_optional(asio::awaitable<T> task) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return std::monostate{};
        } else {
            co_return co_await std::move(task);
        }
    } catch (...) {
        report_task_failure(std::current_exception());
    }
    co_return std::nullopt;
}

}  // namespace detail

// The handle of one spawned task or job. Move-only. Dropping it lets the
// task run on detached, its result discarded.
template <class T>
class TaskHandle {
public:
    using value_type = detail::Value<T>;

    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState<value_type>> state)
        : state_(std::move(state)) {}
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~TaskHandle() { release(); }

    // Waits for the task's end where the handle lies; the first join after a
    // normal end yields the result, every other yields nothing.
    asio::awaitable<std::optional<value_type>> join() {
        auto state = state_;
        if (!state) co_return std::nullopt;
        co_await detail::async_wait_end(state);
        co_return state->take_result();
    }

    void abort() {
        if (state_) state_->abort();
    }

    void release() {
        if (auto state = std::move(state_)) state->discard();
    }

    bool valid() const { return static_cast<bool>(state_); }

private:
    std::shared_ptr<detail::TaskState<value_type>> state_;
};

// A coroutine task on `rt`'s worker pool.
template <class T>
TaskHandle<T> spawn(Runtime& rt, asio::awaitable<T> task) {
    using V = detail::Value<T>;
    auto body = std::make_shared<asio::awaitable<std::optional<V>>>(
        detail::as_optional(std::move(task)));
    auto state = std::make_shared<detail::TaskState<V>>(std::move(body));
    asio::co_spawn(rt.executor(), detail::run_coroutine<V>(state), asio::detached);
    return TaskHandle<T>(std::move(state));
}

namespace detail {

template <class V>
std::shared_ptr<TaskState<V>> submit_job(Runtime& rt, std::function<std::optional<V>()> body) {
    auto state = std::make_shared<TaskState<V>>(std::move(body));
    rt.jobs().submit_droppable([state]() { run_blocking<V>(state); },
                               [state]() { return state->ended_unstarted(); });
    return state;
}

// std::function needs a copyable target; the job itself may be move-only.
template <class V, class F>
std::function<std::optional<V>()> copyable_body(F fn) {
    auto shared_fn = std::make_shared<F>(std::move(fn));
    return [shared_fn]() -> std::optional<V> {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            (*shared_fn)();
            return std::monostate{};
        } else {
            return (*shared_fn)();
        }
    };
}

}  // namespace detail

// A job on `rt`'s job threads: `fn` returns std::optional<T>; nothing means
// the job failed (it has said why itself) and join yields nothing.
template <class F>
    requires std::invocable<F&>
auto spawn_blocking_optional(Runtime& rt, F fn) {
    using V = typename std::invoke_result_t<F&>::value_type;
    return TaskHandle<V>(detail::submit_job<V>(rt, detail::copyable_body<V>(std::move(fn))));
}

// A job on `rt`'s job threads: `fn` returns T (or void).
template <class F>
    requires std::invocable<F&>
auto spawn_blocking(Runtime& rt, F fn) {
    using R = std::invoke_result_t<F&>;
    using V = detail::Value<R>;
    return TaskHandle<R>(detail::submit_job<V>(rt, detail::copyable_body<V>(std::move(fn))));
}

template <class T>
TaskHandle<T> spawn(asio::awaitable<T> task) {
    return spawn(runtime(), std::move(task));
}
template <class F>
    requires std::invocable<F&>
auto spawn_blocking(F fn) {
    return spawn_blocking(runtime(), std::move(fn));
}
template <class F>
    requires std::invocable<F&>
auto spawn_blocking_optional(F fn) {
    return spawn_blocking_optional(runtime(), std::move(fn));
}

// Asynchronous lock with one permit. Waiters are served strictly in the order
// of their requests: on unlock the permit passes straight to the first waiter,
// so a request made at that moment cannot overtake it. No poisoned state.
template <class T>
class Mutex {
public:
    class Guard {
    public:
        Guard() = default;  // holds nothing
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (mutex_) mutex_->unlock();
        }
        T& operator*() const { return mutex_->value_; }
        T* operator->() const { return &mutex_->value_; }

    private:
        friend class Mutex;
        explicit Guard(Mutex* mutex) : mutex_(mutex) {}
        Mutex* mutex_ = nullptr;
    };

    Mutex()
        requires std::default_initializable<T>
    = default;
    explicit Mutex(T value) : value_(std::move(value)) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    asio::awaitable<Guard> lock() {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this](auto handler) { enqueue(detail::make_resumer(std::move(handler))); },
            asio::use_awaitable);
        co_return Guard(this);
    }

    bool locked() const {
        std::lock_guard lock(mutex_);
        return locked_;
    }
    // How many lock requests are queued behind the holder.
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiters_.size();
    }

private:
    void enqueue(std::function<void()> resume) {
        {
            std::lock_guard lock(mutex_);
            if (locked_) {
                waiters_.push_back(std::move(resume));
                return;
            }
            locked_ = true;
        }
        resume();
    }

    void unlock() {
        std::function<void()> next;
        {
            std::lock_guard lock(mutex_);
            if (waiters_.empty()) {
                locked_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next();
    }

    mutable std::mutex mutex_;
    bool locked_ = false;
    std::deque<std::function<void()>> waiters_;
    T value_{};
};

}  // namespace wixal::async
