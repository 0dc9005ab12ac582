#pragma once
// The shared async run time: coroutine tasks on a pool of worker threads, and
// jobs that hold a thread of their own from start to end, so that a long job
// never starves the tasks (STOP, the preview commands) on any core count.
//
// Contract (implementation in wixal/src/async/):
//   runtime()                 the shared Runtime, made on first use.
//   spawn(awaitable<T>)       schedules a coroutine task on the worker pool;
//                             returns a TaskHandle<T> at once.
//   spawn_blocking(F)         schedules a job (plain callable returning T,
//                             or void) on the job threads; returns TaskHandle<T>.
//                             The job threads are not the pool: one is made
//                             when none is idle, up to default_job_threads()
//                             (2 to 4, no more than the usable CPUs); beyond
//                             that jobs wait for a thread, in order.
//                             A job aborted while it waits never takes one.
//                             Idle threads end after a few seconds, and once
//                             all jobs are done the freed memory goes back.
//   spawn_blocking_optional(F) the same for F returning std::optional<T>;
//                             nothing counts as a failed job (join yields none).
//   configure_runtime(opts)   before first use only: pool size, and the job
//                             executor (tests hold jobs back with their own).
//   TaskHandle<void>          yields std::optional<std::monostate>.
//   TaskHandle<T>::join()     awaitable<std::optional<T>>: waits where the
//                             handle lies (it stays valid), yields the result
//                             once; nothing if the task failed (threw), was
//                             aborted before it ran, or was delivered before.
//   TaskHandle<T>::abort()    a task that has not started never runs (its
//                             arguments are released); a running one runs on,
//                             its result discarded; an ended one is unaffected.
//   ~TaskHandle / release()   the task runs on detached; its result discarded.
//   Mutex<T>                  asynchronous, one permit, strictly FIFO, never
//                             poisoned: co_await m.lock() yields a guard that
//                             gives access to T and unlocks when destroyed.
//                             A waiting task occupies no thread.
//   CancellationToken         thread-safe one-way flag; shared by reference
//                             (std::shared_ptr), compared by identity.
#if !defined(ASIO_DISABLE_STD_ALIGNED_ALLOC)
#error "link wixal_async: it gives every file the same Asio configuration"
#endif
#include <asio.hpp>
#include <memory>
#include <optional>

namespace wixal::async {

template <class T>
using awaitable = asio::awaitable<T>;

class CancellationToken {
public:
    void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
    bool is_cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> cancelled_{false};
};

}  // namespace wixal::async

#include "wixal/async_impl.hpp"  // Runtime, TaskHandle, spawn, spawn_blocking, Mutex
