#include "wixal/launch.hpp"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

// The hand-over runs on a short-lived worker thread while the UI thread waits
// a bounded time for its result. GIO's launch talks to the session bus: the
// spawning launch gets the bus synchronously, and a bus-activated handler
// answers only through the async launch's callback. Both happen on the worker,
// so a bus that never answers stalls the worker, not the window. Only the
// async launch runs on a GMainContext of the worker's own, pushed as
// thread-default around it; when the UI thread gives up after kHandOverLimit,
// the worker cancels the activation and runs that context until GIO has let
// go of it. The sync roads run with no context pushed: what GIO leaves queued
// behind them (a spawn ends with an unawaited flush of the bus) goes to the
// main context, which the UI thread runs, instead of keeping a context of the
// worker's alive with nobody left to run it. GDK stays on the UI thread: it
// works out the display and, for a handler that asks for startup
// notification, the startup id there; the worker launches with a plain context
// that only repeats them. A handler that is neither (the portal, or none) goes
// through GIO's sync default launch on the worker.

namespace wixal {

namespace {

constexpr auto kHandOverLimit = std::chrono::seconds(5);
constexpr const char* kNoAnswer = "the folder's handler did not answer within 5 s";

template <class T>
struct GUnref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

struct GFreeChars {
    void operator()(char* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFreeChars>;

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// GIO drops "." and ".." by the text alone, but after a link ".." is the
// parent of the link's target: such a path is resolved first, so that the
// folder opened is the one the file system tested.
std::string as_handed_over(std::string_view path) {
    std::filesystem::path p{std::string(path)};
    if (std::none_of(p.begin(), p.end(), [](const auto& part) { return part == ".."; }))
        return std::string(path);
    std::error_code ec;
    auto resolved = std::filesystem::canonical(p, ec);
    return ec ? std::string(path) : resolved.string();
}

Error take(GError* error) {
    Error out{error && error->message ? error->message : "unknown error"};
    if (error) g_error_free(error);
    return out;
}

// A launch context that hands GIO what GDK worked out beforehand.
struct WixalHandOverContext {
    GAppLaunchContext parent;
    char* display;
    char* startup_id;
};
struct WixalHandOverContextClass {
    GAppLaunchContextClass parent_class;
};

G_DEFINE_TYPE(WixalHandOverContext, wixal_hand_over_context, G_TYPE_APP_LAUNCH_CONTEXT)

static void wixal_hand_over_context_finalize(GObject* object) {
    auto* self = reinterpret_cast<WixalHandOverContext*>(object);
    g_free(self->display);
    g_free(self->startup_id);
    G_OBJECT_CLASS(wixal_hand_over_context_parent_class)->finalize(object);
}

static void wixal_hand_over_context_class_init(WixalHandOverContextClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = wixal_hand_over_context_finalize;
    auto* launch = G_APP_LAUNCH_CONTEXT_CLASS(klass);
    launch->get_display = [](GAppLaunchContext* c, GAppInfo*, GList*) -> char* {
        return g_strdup(reinterpret_cast<WixalHandOverContext*>(c)->display);
    };
    launch->get_startup_notify_id = [](GAppLaunchContext* c, GAppInfo*, GList*) -> char* {
        return g_strdup(reinterpret_cast<WixalHandOverContext*>(c)->startup_id);
    };
    // A failure is passed on to GDK's context on the UI thread.
    launch->launch_failed = [](GAppLaunchContext*, const char*) {};
}

static void wixal_hand_over_context_init(WixalHandOverContext*) {}

// What the UI thread and the worker share; it lives as long as either needs it.
struct HandOver {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool given_up = false;
    Result<void> result;
    GMainContext* context = g_main_context_new();
    GCancellable* cancellable = g_cancellable_new();

    ~HandOver() {
        g_object_unref(cancellable);
        g_main_context_unref(context);
    }

    bool abandoned() {
        std::lock_guard lock(mutex);
        return given_up;
    }
    void finish(Result<void> r) {
        std::lock_guard lock(mutex);
        result = std::move(r);
        done = true;
        finished.notify_one();
    }
};

// One async GIO call's outcome, filled in by its callback.
struct Pending {
    gboolean (*finish)(GObject*, GAsyncResult*, GError**);
    bool done = false;
    gboolean ok = FALSE;
    GError* error = nullptr;
};

void on_finished(GObject* source, GAsyncResult* res, gpointer data) {
    auto& p = *static_cast<Pending*>(data);
    p.ok = p.finish(source, res, &p.error);
    p.done = true;
}

// Runs the call on the worker's context, pushed for it alone, until it ends or
// the UI thread gives up; then it is cancelled, and the context runs on until
// GIO has called back, which frees the call's state (and the refs it holds on
// the context and the bus connection).
template <class Start>
Result<void> run_async(HandOver& state, gboolean (*finish)(GObject*, GAsyncResult*, GError**),
                       Start start) {
    Pending pending{finish};
    g_main_context_push_thread_default(state.context);
    start(state.cancellable, on_finished, &pending);
    while (!pending.done && !state.abandoned()) g_main_context_iteration(state.context, TRUE);
    const bool abandoned = !pending.done;
    if (abandoned) {
        g_cancellable_cancel(state.cancellable);
        while (!pending.done) g_main_context_iteration(state.context, TRUE);
    }
    g_main_context_pop_thread_default(state.context);
    if (abandoned) {
        g_clear_error(&pending.error);
        return Error{kNoAnswer};
    }
    if (pending.ok) return {};
    return take(std::exchange(pending.error, nullptr));
}

// GIO starts a desktop file over the bus when it says DBusActivatable and its
// name is a bus name.
bool bus_activated(GDesktopAppInfo* info) {
    if (!g_desktop_app_info_get_boolean(info, G_KEY_FILE_DESKTOP_KEY_DBUS_ACTIVATABLE))
        return false;
    const char* filename = g_desktop_app_info_get_filename(info);
    if (!filename) return false;
    GChars base(g_path_get_basename(filename));
    std::string name = base.get();
    if (!name.ends_with(".desktop")) return false;
    name.resize(name.size() - 8);
    return g_dbus_is_name(name.c_str()) && name[0] != ':';
}

// As GIO decides whether a launch asks its context for a startup id.
bool wants_startup_notice(GAppInfo* handler) {
    return handler && G_IS_DESKTOP_APP_INFO(handler) &&
           g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(handler),
                                          G_KEY_FILE_DESKTOP_KEY_STARTUP_NOTIFY);
}

Result<void> launch(HandOver& state, GAppInfo* handler, const std::string& uri,
                    GAppLaunchContext* context) {
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    if (handler && G_IS_DESKTOP_APP_INFO(handler)) {
        auto* info = G_DESKTOP_APP_INFO(handler);
        if (bus_activated(info)) {
            // The sync launch returns before the bus answers the activation;
            // the async one reports that answer. Without a bus GIO spawns the
            // handler instead, which the sync call does with the null device.
            GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
            if (bus) {
                // GIO tells the context of a failed activation by its startup
                // id, and wants one: a context without one is left out.
                if (context && !reinterpret_cast<WixalHandOverContext*>(context)->startup_id)
                    context = nullptr;
                return run_async(
                    state,
                    [](GObject* s, GAsyncResult* r, GError** e) {
                        return g_app_info_launch_uris_finish(G_APP_INFO(s), r, e);
                    },
                    [&](GCancellable* cancellable, GAsyncReadyCallback cb, gpointer data) {
                        g_app_info_launch_uris_async(handler, &uris, context, cancellable, cb,
                                                     data);
                    });
            }
        }
        // The handler may outlive us: it gets the null device, not our streams.
        Fd null_in(open("/dev/null", O_RDONLY | O_CLOEXEC));
        Fd null_out(open("/dev/null", O_WRONLY | O_CLOEXEC));
        GError* error = nullptr;
        // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts it detached: nothing to wait for.
        if (g_desktop_app_info_launch_uris_as_manager_with_fds(
                info, &uris, context, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                null_in.fd, null_out.fd, null_out.fd, &error))
            return {};
        return take(error);
    }
    // Any other kind of handler, or none: GIO's own road, portal included.
    // The portal's sync call returns once it took the request; its async one
    // would wait for the user's pick in the portal's chooser.
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), context, &error)) return {};
    return take(error);
}

void hand_over(std::shared_ptr<HandOver> state, GPtr<GAppInfo> handler, std::string uri,
               GPtr<GAppLaunchContext> context) {
    state->finish(launch(*state, handler.get(), uri, context.get()));
}

}  // namespace

Result<void> open_with_default_handler(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return Error{"the path holds a NUL byte"};
    const std::string handed = as_handed_over(path);
    GPtr<GFile> file(g_file_new_for_path(handed.c_str()));
    GChars uri(g_file_get_uri(file.get()));

    GError* error = nullptr;
    GPtr<GAppInfo> handler(g_file_query_default_handler(file.get(), nullptr, &error));
    g_clear_error(&error);

    // The right display, when there is one, and startup notification for a
    // handler that asks for it. Asking GDK for a startup id starts a startup
    // sequence on the display (a busy cursor), which only the handler ends, so
    // the id is asked for only where GIO would pass it on.
    GPtr<GAppLaunchContext> gdk_context, worker_context;
    GChars startup_id;
    GdkDisplay* display = gdk_display_get_default();
    if (display) {
        gdk_context.reset(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
        auto* context = static_cast<WixalHandOverContext*>(
            g_object_new(wixal_hand_over_context_get_type(), nullptr));
        worker_context.reset(G_APP_LAUNCH_CONTEXT(context));
        GList files{file.get(), nullptr, nullptr};
        context->display =
            handler ? g_app_launch_context_get_display(gdk_context.get(), handler.get(), &files)
                    : g_strdup(gdk_display_get_name(display));
        if (wants_startup_notice(handler.get())) {
            context->startup_id = g_app_launch_context_get_startup_notify_id(
                gdk_context.get(), handler.get(), &files);
            startup_id.reset(g_strdup(context->startup_id));
        }
    }

    auto state = std::make_shared<HandOver>();
    try {
        std::thread(hand_over, state, std::move(handler), std::string(uri.get()),
                    std::move(worker_context))
            .detach();
    } catch (const std::system_error& e) {
        return Error{e.what()};
    }

    Result<void> result;
    {
        std::unique_lock lock(state->mutex);
        if (state->finished.wait_for(lock, kHandOverLimit, [&] { return state->done; })) {
            result = state->result;
        } else {
            state->given_up = true;
            result = Error{kNoAnswer};
        }
    }
    g_main_context_wakeup(state->context);
    if (!result && gdk_context && startup_id)
        g_app_launch_context_launch_failed(gdk_context.get(), startup_id.get());
    return result;
}

}  // namespace wixal
