/*
 * Checks post_to_ui, which queues work to run on the thread that runs GLib's default main context.
 * One test posts from four threads and the loop's own thread at once. It requires each poster's
 * items to arrive complete and in order. The other test requires work posted while the queue is
 * running to go after work already waiting.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gtk/ui_queue.hpp"

using wixal::gtk::post_to_ui;

namespace {

// Runs the default main context, as the shell's UI thread does, until `quit`.
struct Loop {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    ~Loop() { g_main_loop_unref(loop); }
    void run() { g_main_loop_run(loop); }
    void quit() { g_main_loop_quit(loop); }
};

}  // namespace

TEST(UiQueue, KeepsEachThreadsOrderUnderConcurrentPosting) {
    constexpr int threads = 4, per_thread = 5000;
    Loop loop;
    std::vector<std::vector<int>> seen(threads + 1);  // touched on this thread only
    int delivered = 0;
    auto deliver = [&](int from, int seq) {
        seen[from].push_back(seq);
        // The loop quits after the last of (4 + 1) × 5000 = 25000 items, so run returns only when
        // every item has been delivered.
        if (++delivered == (threads + 1) * per_thread) loop.quit();
    };

    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) post_to_ui([&, t, i] { deliver(t, i); });
        });
    // The UI thread posts too, while the workers do.
    for (int i = 0; i < per_thread; ++i) post_to_ui([&, i] { deliver(threads, i); });
    for (auto& p : posters) p.join();
    // All posting ends before the loop runs, so every item is already queued and runs within this
    // call.
    loop.run();

    for (int t = 0; t <= threads; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(per_thread)) << "poster " << t;
        for (int i = 0; i < per_thread; ++i) ASSERT_EQ(seen[t][i], i) << "poster " << t;
    }
}

TEST(UiQueue, WorkPostedWhileDrainingRunsAfterWorkAlreadyWaiting) {
    Loop loop;
    std::vector<char> order;
    // a runs first and queues c. b was queued before c, so the expected order is a, b, c.
    post_to_ui([&] {
        order.push_back('a');
        post_to_ui([&] {
            order.push_back('c');
            loop.quit();
        });
    });
    post_to_ui([&] { order.push_back('b'); });
    loop.run();
    EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c'}));
}
