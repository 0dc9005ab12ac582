#include <deque>
#include <mutex>

#include "ui_queue.hpp"

#include <glib.h>

namespace wixal::gtk {

namespace {

struct UiQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool scheduled = false;
};

UiQueue& queue() {
    static auto* q = new UiQueue;  // never destroyed: workers may post during exit
    return *q;
}

gboolean drain(gpointer) {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(queue().mutex);
        batch.swap(queue().work);
        queue().scheduled = false;
    }
    for (auto& item : batch) item();
    return G_SOURCE_REMOVE;
}

}  // namespace

// One FIFO and one GLib mechanism (g_idle_add_full) for every crossing, so
// that a reply never overtakes an event posted before it, or the other way.
void post_to_ui(std::function<void()> item) {
    bool schedule;
    {
        std::lock_guard lock(queue().mutex);
        queue().work.push_back(std::move(item));
        schedule = !queue().scheduled;
        queue().scheduled = true;
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

}  // namespace wixal::gtk
