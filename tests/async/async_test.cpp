#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "../support/bounded_wait.hpp"
#include "asio_config.hpp"
#include "wixal/async.hpp"

namespace async = wixal::async;
using bounded_wait::Latch;
using bounded_wait::OpenOnExit;
using async::awaitable;

namespace {

template <class T>
T run_sync(async::Runtime& rt, awaitable<T> task) {
    return bounded_wait::get(asio::co_spawn(rt.executor(), std::move(task), asio::use_future),
                             "a task of the test");
}

// Polls a condition that another thread makes true; fails after a long time-out.
template <class F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // leaves the locks it polls to the threads under test
    }
    return true;
}

// Holds jobs back until the test runs them; nothing runs on its own.
class ManualJobExecutor final : public async::JobExecutor {
public:
    void submit(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    void run_all() {
        std::vector<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) job();
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> jobs_;
};

awaitable<int> answer(int value) { co_return value; }

awaitable<void> append_when_locked(async::Mutex<std::vector<int>>& mutex, int value) {
    auto guard = co_await mutex.lock();
    guard->push_back(value);
}

awaitable<void> throw_while_locked(async::Mutex<std::vector<int>>& mutex) {
    auto guard = co_await mutex.lock();
    guard->push_back(-1);
    throw std::runtime_error("boom");
}

// Occupies the worker that runs it until `gate` opens.
awaitable<void> block_worker(Latch& started, Latch& gate) {
    started.count_down();
    gate.wait();
    co_return;
}

awaitable<int> note_run(std::shared_ptr<std::atomic<bool>> ran) {
    ran->store(true);
    co_return 1;
}

}  // namespace

// What the tasks and jobs of a test touch is declared before its run time,
// whose end runs or joins them all.

TEST(Mutex, WaitersAreServedInRequestOrderAndTheHolderCannotCutIn) {
    async::Mutex<std::vector<int>> mutex;
    async::Runtime rt({.worker_threads = 2, .job_executor = nullptr});
    std::optional<async::Mutex<std::vector<int>>::Guard> held;
    held.emplace(run_sync(rt, mutex.lock()));

    std::vector<async::TaskHandle<void>> tasks;
    for (int k = 1; k <= 5; ++k) {
        tasks.push_back(async::spawn(rt, append_when_locked(mutex, k)));
        ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<std::size_t>(k); }));
    }
    // Released and requested again at once: the queued waiters go first.
    held.reset();
    auto again = run_sync(rt, mutex.lock());
    EXPECT_EQ(*again, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Mutex, ATaskThatThrowsWhileHoldingTheLockReleasesIt) {
    async::Mutex<std::vector<int>> mutex;
    async::Runtime rt({.worker_threads = 1, .job_executor = nullptr});
    auto failing = async::spawn(rt, throw_while_locked(mutex));
    EXPECT_EQ(run_sync(rt, failing.join()), std::nullopt);

    // The run time and the lock go on; the value keeps what the failed task wrote.
    auto guard = run_sync(rt, mutex.lock());
    EXPECT_EQ(*guard, std::vector<int>{-1});
    auto later = async::spawn(rt, answer(3));
    EXPECT_EQ(run_sync(rt, later.join()), 3);
}

TEST(TaskHandle, JoinDeliversTheResultOnce) {
    async::Runtime rt({.worker_threads = 1, .job_executor = nullptr});
    auto task = async::spawn(rt, answer(42));
    EXPECT_EQ(run_sync(rt, task.join()), 42);
    EXPECT_EQ(run_sync(rt, task.join()), std::nullopt);

    auto job = async::spawn_blocking(rt, [] { return std::string("text"); });
    EXPECT_EQ(run_sync(rt, job.join()), "text");
    EXPECT_EQ(run_sync(rt, job.join()), std::nullopt);

    auto failing = async::spawn_blocking(rt, []() -> int { throw std::runtime_error("job"); });
    EXPECT_EQ(run_sync(rt, failing.join()), std::nullopt);
}

TEST(TaskHandle, AbortBeforeStartNeverRunsTheJobAndReleasesItsArguments) {
    bool ran = false;
    auto jobs = std::make_shared<ManualJobExecutor>();
    async::Runtime rt({.worker_threads = 1, .job_executor = jobs});
    auto argument = std::make_shared<int>(7);
    std::weak_ptr<int> watch = argument;
    auto job = async::spawn_blocking(rt, [argument = std::move(argument), &ran] {
        ran = true;
        return *argument;
    });
    job.abort();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(run_sync(rt, job.join()), std::nullopt);
    jobs->run_all();  // the queued start finds the job aborted
    EXPECT_FALSE(ran);
}

TEST(TaskHandle, AbortBeforeStartNeverRunsTheCoroutine) {
    Latch started(1), gate(1);
    async::Runtime rt({.worker_threads = 1, .job_executor = nullptr});
    OpenOnExit open_at_exit{gate};
    auto blocker = async::spawn(rt, block_worker(started, gate));
    ASSERT_TRUE(started.wait());  // the only worker is busy, so the next task cannot start

    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<std::atomic<bool>> watch = ran;
    auto task = async::spawn(rt, note_run(ran));
    ran.reset();
    EXPECT_FALSE(watch.expired());
    task.abort();
    EXPECT_TRUE(watch.expired());
    gate.count_down();
    EXPECT_EQ(run_sync(rt, task.join()), std::nullopt);
    EXPECT_TRUE(run_sync(rt, blocker.join()).has_value());
}

TEST(TaskHandle, AbortWhileRunningLetsTheJobFinishAndDiscardsItsResult) {
    Latch started(1), gate(1);
    std::atomic<bool> finished = false;
    async::Runtime rt({.worker_threads = 1, .job_executor = nullptr});
    OpenOnExit open_at_exit{gate};
    auto job = async::spawn_blocking(rt, [&] {
        started.count_down();
        gate.wait();
        finished = true;
        return 5;
    });
    ASSERT_TRUE(started.wait());
    job.abort();
    gate.count_down();
    EXPECT_EQ(run_sync(rt, job.join()), std::nullopt);
    EXPECT_TRUE(finished);
}

TEST(TaskHandle, ADroppedHandleLeavesTheJobRunning) {
    std::vector<std::string> steps;
    auto jobs = std::make_shared<ManualJobExecutor>();
    async::Runtime rt({.worker_threads = 1, .job_executor = jobs});
    async::spawn_blocking(rt, [&] {
        steps.push_back("released: begun");
        steps.push_back("released: ended");
    }).release();
    {
        auto dropped = async::spawn_blocking(rt, [&] {
            steps.push_back("dropped: begun");
            steps.push_back("dropped: ended");
            return 1;
        });
    }
    jobs->run_all();  // both begin only once their handles are gone
    EXPECT_EQ(steps, (std::vector<std::string>{"released: begun", "released: ended",
                                               "dropped: begun", "dropped: ended"}));
}

class BusyJobThreads : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BusyJobThreads, TasksStillRunWhileJobsHoldThreads) {
    constexpr int job_count = 4;  // more jobs than workers
    Latch started(job_count), gate(1);
    async::Mutex<std::vector<int>> mutex;
    async::Runtime rt({.worker_threads = GetParam(),
                       .job_executor = std::make_shared<async::ThreadJobExecutor>(
                           async::ThreadJobExecutor::Options{.max_threads = job_count})});
    OpenOnExit open_at_exit{gate};
    std::vector<async::TaskHandle<void>> jobs;
    for (int k = 0; k < job_count; ++k)
        jobs.push_back(async::spawn_blocking(rt, [&] {
            started.count_down();
            gate.wait();
        }));
    ASSERT_TRUE(started.wait());

    auto stop_like = async::spawn(rt, append_when_locked(mutex, 1));
    EXPECT_TRUE(run_sync(rt, stop_like.join()).has_value());
    EXPECT_EQ(run_sync(rt, async::spawn(rt, answer(9)).join()), 9);

    gate.count_down();
    for (auto& job : jobs) EXPECT_TRUE(run_sync(rt, job.join()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Workers, BusyJobThreads, ::testing::Values(1, 2));

// Two choices in one program meant coroutine frames made by operator new
// were given back with free().
TEST(AsioConfiguration, IsTheSameWhateverTheIncludeOrder) {
    EXPECT_EQ(asio_config::seen_with_asio_first(), asio_config::seen_after_std());
}

namespace {

std::shared_ptr<async::ThreadJobExecutor> job_threads(async::ThreadJobExecutor::Options options) {
    return std::make_shared<async::ThreadJobExecutor>(std::move(options));
}

// The job threads of a run time made with job_threads(). The run time holds
// the only reference, so its end joins them before the pool that their ends
// post to.
async::ThreadJobExecutor& threads_of(async::Runtime& rt) {
    return dynamic_cast<async::ThreadJobExecutor&>(rt.jobs());
}

}  // namespace

TEST(JobThreads, AtMostTheBoundRunAtOnceAndTheRestWaitForAThread) {
    constexpr int job_count = 6;
    Latch two_started(2), gate(1);
    std::atomic<int> running = 0, most = 0, ran = 0;
    async::Runtime rt({.worker_threads = 1, .job_executor = job_threads({.max_threads = 2})});
    auto& jobs = threads_of(rt);
    OpenOnExit open_at_exit{gate};
    std::vector<async::TaskHandle<void>> handles;
    for (int k = 0; k < job_count; ++k)
        handles.push_back(async::spawn_blocking(rt, [&] {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            two_started.count_down();
            gate.wait();
            --running;
            ++ran;
        }));
    ASSERT_TRUE(two_started.wait());
    ASSERT_EQ(jobs.threads(), 2u);
    ASSERT_TRUE(eventually([&] { return jobs.queued() == job_count - 2; }));
    gate.count_down();
    for (auto& handle : handles) EXPECT_TRUE(run_sync(rt, handle.join()).has_value());
    EXPECT_EQ(ran, job_count);
    EXPECT_EQ(most, 2);
}

TEST(JobThreads, AJobAbortedWhileItWaitsNeverRunsNorHoldsAPlace) {
    Latch started(1), gate(1);
    std::atomic<int> aborted_ran = 0;
    std::atomic<bool> last_ran = false;
    async::Runtime rt({.worker_threads = 1, .job_executor = job_threads({.max_threads = 1})});
    auto& jobs = threads_of(rt);
    OpenOnExit open_at_exit{gate};
    auto blocker = async::spawn_blocking(rt, [&] {
        started.count_down();
        gate.wait();
    });
    ASSERT_TRUE(started.wait());

    // As fast typing does: each new preview aborts the one before it.
    for (int k = 0; k < 50; ++k) {
        auto waiting = async::spawn_blocking(rt, [&] { ++aborted_ran; });
        waiting.abort();
    }
    auto last = async::spawn_blocking(rt, [&] { last_ran = true; });
    EXPECT_EQ(jobs.queued(), 1u);  // the aborted ones were let go, not queued
    EXPECT_EQ(jobs.threads(), 1u);

    gate.count_down();
    EXPECT_TRUE(run_sync(rt, last.join()).has_value());
    EXPECT_TRUE(last_ran);
    EXPECT_EQ(aborted_ran, 0);
    EXPECT_TRUE(run_sync(rt, blocker.join()).has_value());
}

TEST(JobThreads, IdleThreadsEndAndTheIdleHookRunsOnceAllJobsAreDone) {
    std::atomic<int> idle_calls = 0;
    Latch started(1), gate(1);
    async::Runtime rt({.worker_threads = 1,
                       .job_executor = job_threads({.max_threads = 2,
                                                    .idle_timeout = std::chrono::milliseconds(200),
                                                    .quiet_delay = std::chrono::milliseconds(20),
                                                    .on_idle = [&] { ++idle_calls; }})});
    auto& jobs = threads_of(rt);
    OpenOnExit open_at_exit{gate};
    auto long_job = async::spawn_blocking(rt, [&] {
        started.count_down();
        gate.wait();
    });
    ASSERT_TRUE(started.wait());
    auto short_job = async::spawn_blocking(rt, [] { return 1; });
    EXPECT_EQ(run_sync(rt, short_job.join()), 1);
    // A job still runs, so its memory is still in use: no hook yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(idle_calls, 0);

    gate.count_down();
    EXPECT_TRUE(run_sync(rt, long_job.join()).has_value());
    ASSERT_TRUE(eventually([&] { return idle_calls == 1; }));
    ASSERT_TRUE(eventually([&] { return jobs.threads() == 0; }));
    EXPECT_EQ(idle_calls, 1);

    // A job after that makes a thread again.
    auto again = async::spawn_blocking(rt, [] { return 2; });
    EXPECT_EQ(run_sync(rt, again.join()), 2);
    EXPECT_TRUE(eventually([&] { return idle_calls == 2 && jobs.threads() == 0; }));
}

namespace {

// The first `cpus` CPUs of `all`, or nothing when it has fewer.
std::optional<cpu_set_t> first_cpus(const cpu_set_t& all, std::size_t cpus) {
    cpu_set_t some;
    CPU_ZERO(&some);
    std::size_t taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &some);
            ++taken;
        }
    if (taken < cpus) return std::nullopt;
    return some;
}

// Binds the calling thread to `set` while it lives, then gives it back its mask.
class Pinned {
public:
    explicit Pinned(const cpu_set_t& set)
        : saved_(sched_getaffinity(0, sizeof mask_, &mask_) == 0),
          pinned_(saved_ && sched_setaffinity(0, sizeof set, &set) == 0) {}
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    ~Pinned() {
        if (saved_) sched_setaffinity(0, sizeof mask_, &mask_);
    }
    bool ok() const { return pinned_; }

private:
    cpu_set_t mask_;
    bool saved_;
    bool pinned_;
};

}  // namespace

// The process's CPUs are its main thread's (the tests' thread), whichever
// thread asks.
TEST(JobThreads, DefaultBoundIsTheUsableCpusBetweenTwoAndFour) {
    ASSERT_EQ(gettid(), getpid()) << "the tests run on the main thread";
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const std::size_t cpus = async::usable_cpus();
    ASSERT_EQ(cpus, static_cast<std::size_t>(CPU_COUNT(&all)));
    const auto expect_bound = [](std::size_t n) {
        EXPECT_EQ(async::usable_cpus(), n);
        EXPECT_EQ(async::ThreadJobExecutor().max_threads(), std::clamp<std::size_t>(n, 2, 4));
        EXPECT_EQ(async::Runtime().worker_threads(), std::max<std::size_t>(n, 2));
    };
    for (std::size_t n : {std::size_t{1}, std::size_t{3}, cpus}) {
        const auto some = first_cpus(all, n);
        if (!some) continue;
        SCOPED_TRACE(n);
        {
            Pinned main_thread(*some);
            ASSERT_TRUE(main_thread.ok());
            expect_bound(n);
            // A thread that widened its own mask again still sees the main thread's.
            std::thread([&] {
                Pinned widened(all);
                ASSERT_TRUE(widened.ok());
                expect_bound(n);
            }).join();
        }
        // A thread narrowed to n CPUs while the main thread keeps them all.
        std::thread([&] {
            Pinned narrowed(*some);
            ASSERT_TRUE(narrowed.ok());
            expect_bound(cpus);
        }).join();
    }
    EXPECT_EQ(async::default_job_threads(64), 4u);
    EXPECT_EQ(async::default_job_threads(1), 2u);
}

// When the bound is reached, a new job takes the first thread that frees up:
// it waits for no more than the jobs that were already running.
TEST(JobThreads, TheNewestJobTakesTheFirstThreadThatFreesUp) {
    Latch gates[4]{Latch(1), Latch(1), Latch(1), Latch(1)};
    Latch all_started(4), batch_started(1), preview_started(1), batch_gate(1);
    async::Runtime rt({.worker_threads = 1, .job_executor = job_threads({.max_threads = 4})});
    auto& jobs = threads_of(rt);
    OpenOnExit open_at_exit{gates[0], gates[1], gates[2], gates[3], batch_gate};
    std::vector<async::TaskHandle<void>> stale;
    for (auto& gate : gates)
        stale.push_back(async::spawn_blocking(rt, [&all_started, &gate] {
            all_started.count_down();
            gate.wait();
        }));
    ASSERT_TRUE(all_started.wait());
    for (auto& handle : stale) handle.abort();  // replaced previews: they run on
    // Previews replaced before they started never take a thread.
    for (int k = 0; k < 20; ++k) async::spawn_blocking(rt, [] {}).abort();
    auto batch = async::spawn_blocking(rt, [&] {
        batch_started.count_down();
        batch_gate.wait();  // a batch holds its thread
    });
    auto preview = async::spawn_blocking(rt, [&] { preview_started.count_down(); });
    ASSERT_EQ(jobs.threads(), 4u);
    gates[2].count_down();
    ASSERT_TRUE(batch_started.wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(preview_started.try_wait());  // in order, one thread each
    gates[0].count_down();
    ASSERT_TRUE(preview_started.wait());
    for (auto& gate : gates) gate.count_down();
    batch_gate.count_down();
    EXPECT_TRUE(run_sync(rt, preview.join()).has_value());
    EXPECT_TRUE(run_sync(rt, batch.join()).has_value());
}

TEST(JobThreads, WithNoThreadToBeHadAJobWaitsForALiveOneOrIsRefused) {
    std::atomic<int> refusals = 0;
    std::atomic<bool> refuse = false;
    Latch started(1), gate(1), ran(1);
    auto jobs = job_threads({.max_threads = 2, .start_thread = [&](std::function<void()> serve) {
                                 if (refuse) {
                                     ++refusals;
                                     throw std::system_error(
                                         std::make_error_code(std::errc::resource_unavailable_try_again));
                                 }
                                 std::thread(std::move(serve)).detach();
                             }});
    OpenOnExit open_at_exit{gate};
    // No thread alive: the caller learns at once and nothing is queued.
    refuse = true;
    EXPECT_THROW(jobs->submit([] {}), std::system_error);
    EXPECT_EQ(jobs->queued(), 0u);

    refuse = false;
    jobs->submit([&] {
        started.count_down();
        gate.wait();
    });
    ASSERT_TRUE(started.wait());
    // The one live thread is busy; a second cannot be made: the job waits for it.
    refuse = true;
    ASSERT_NO_THROW(jobs->submit([&] { ran.count_down(); }));
    EXPECT_EQ(refusals, 2);
    ASSERT_EQ(jobs->queued(), 1u);
    gate.count_down();
    EXPECT_TRUE(ran.wait());
}
