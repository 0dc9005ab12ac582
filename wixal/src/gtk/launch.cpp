#include "wixal/launch.hpp"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace wixal {

namespace {

template <class T>
struct GUnref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

struct GFreeChars {
    void operator()(char* p) const { g_free(p); }
};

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

}  // namespace

Result<void> open_with_default_handler(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return Error{"the path holds a NUL byte"};
    const std::string handed = as_handed_over(path);
    GPtr<GFile> file(g_file_new_for_path(handed.c_str()));
    std::unique_ptr<char, GFreeChars> uri(g_file_get_uri(file.get()));

    // Startup notification and the right display, when there is one.
    GPtr<GAppLaunchContext> context;
    if (GdkDisplay* display = gdk_display_get_default())
        context.reset(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));

    GError* error = nullptr;
    GPtr<GAppInfo> handler(g_file_query_default_handler(file.get(), nullptr, &error));
    if (handler && G_IS_DESKTOP_APP_INFO(handler.get())) {
        g_clear_error(&error);
        // The handler may outlive us: it gets the null device, not our streams.
        Fd null_in(open("/dev/null", O_RDONLY | O_CLOEXEC));
        Fd null_out(open("/dev/null", O_WRONLY | O_CLOEXEC));
        GList uris{uri.get(), nullptr, nullptr};
        // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts it detached: nothing to wait for.
        if (g_desktop_app_info_launch_uris_as_manager_with_fds(
                G_DESKTOP_APP_INFO(handler.get()), &uris, context.get(), G_SPAWN_SEARCH_PATH,
                nullptr, nullptr, nullptr, nullptr, null_in.fd, null_out.fd, null_out.fd,
                &error))
            return {};
        return take(error);
    }
    g_clear_error(&error);
    // Any other kind of handler, or none: GIO's own road, portal included.
    if (g_app_info_launch_default_for_uri(uri.get(), context.get(), &error)) return {};
    return take(error);
}

}  // namespace wixal
