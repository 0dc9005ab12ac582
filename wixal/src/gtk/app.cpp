/*
 * Starts the GTK shell. Builder holds the command handler. run checks the configuration,
 * initialises GTK, and stores one process-wide Shell. It then builds a WebKit context with data
 * and cache folders named by the identifier, creates each configured window, and runs the GTK main
 * loop. The Shell sits in a function-local static that shell() and set_shell reach. run never
 * returns once the loop has started: when the loop ends, it flushes stdio and exits the process.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "shell.hpp"

namespace wixal {

namespace gtk {

namespace {
// shell() dereferences this slot without a check, so set_shell must have stored a Shell before
// anything calls it.
std::unique_ptr<Shell>& shell_slot() {
    static std::unique_ptr<Shell> s;
    return s;
}
}  // namespace

Shell& shell() { return *shell_slot(); }
void set_shell(std::unique_ptr<Shell> s) { shell_slot() = std::move(s); }

}  // namespace gtk

namespace {

// Names the web view's data folders, so it must be one plain folder name.
Result<void> check_identifier(const std::string& id) {
    auto fail = [&](const char* why) {
        return Error{"invalid application identifier `" + id + "`: " + why};
    };
    if (id.empty() || id.size() > 255) return fail("empty or too long");
    if (id.front() == '.' || id.back() == '.') return fail("starts or ends with a dot");
    // At least one dot, none leading, trailing or doubled: `org.app` passes, while `app`, `.a.b`
    // and `a..b` fail.
    if (id.find('.') == std::string::npos) return fail("not a reverse-domain name");
    if (id.find("..") != std::string::npos) return fail("empty domain label");
    // Underscores, slashes and non-ASCII bytes are all rejected, which keeps the id a single
    // folder name.
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '.' || c == '-'))
            return fail("only letters, digits, '-' and '.' are allowed");
    return {};
}

// The driver that starts the program for automation says so twice: by the
// argument it was told to pass and by the inspector address in the environment.
bool started_by_web_driver() {
    // Without the inspector variable, the command line is not read at all.
    if (!std::getenv("WEBKIT_INSPECTOR_SERVER")) return false;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // /proc/self/cmdline holds NUL-terminated arguments. Each pass compares the text between one
    // NUL and the next, and the loop ends when no further NUL follows.
    std::size_t start = all.find('\0');  // skip the program name
    while (start != std::string::npos && start + 1 < all.size()) {
        std::size_t end = all.find('\0', start + 1);
        // The whole argument must match, so `--automation=1` does not count.
        if (all.compare(start + 1, end - start - 1, "--automation") == 0) return true;
        start = end;
    }
    return false;
}

}  // namespace

Builder Builder::make_default() {
    Builder b;
    // The default handler rejects every command by name, so a page waiting on a reply still gets
    // an answer.
    b.handler_ = [](CommandCall call) {
        std::move(call.reply_channel).reject("command " + call.command_name + " not found");
    };
    return b;
}

Builder& Builder::invoke_handler(CommandHandler handler) & {
    handler_ = std::move(handler);
    return *this;
}

// The rvalue overload moves the Builder on, so a chain on a temporary can end in run, which takes
// an rvalue.
Builder&& Builder::invoke_handler(CommandHandler handler) && {
    handler_ = std::move(handler);
    return std::move(*this);
}

// These checks run before GTK starts, so a bad configuration fails even without a display.
Error Builder::run(Context context) && {
    if (context.config.windows.empty()) return Error{"the configuration names no window"};
    if (auto ok = check_identifier(context.config.identifier); !ok) return ok.error();
    if (!context.assets) return Error{"no page assets were given"};

    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return Error{std::string("failed to initialize GTK: cannot open display ") +
                     (display && *display ? display : "(DISPLAY is not set)")};
    }

    auto shell = std::make_unique<gtk::Shell>();
    shell->handler = std::move(handler_);
    shell->context = std::move(context);
    shell->automation = started_by_web_driver();
    // From here on, the stored Shell is read through s; handler_ and context have been moved into
    // it.
    gtk::set_shell(std::move(shell));
    auto& s = gtk::shell();

    const std::string& id = s.context.config.identifier;
    std::string data_dir = std::string(g_get_user_data_dir()) + "/" + id;
    std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + id;
    // The reference from _new is dropped once the context has been made from it.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    s.web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    gtk::register_asset_scheme(s.web_context, s.context.assets);
    if (s.automation) gtk::enable_automation(s.web_context);

    for (const auto& config : s.context.config.windows) {
        auto window = gtk::create_window(config, s.context.default_window_icon);
        // A failed window destroys the widgets already listed in s.windows and returns its error
        // without entering the main loop.
        if (!window) {
            for (const auto& w : s.windows)
                if (w->window) gtk_widget_destroy(w->window);
            return window.error();
        }
    }

    gtk_main();
    // The loop ends with the last window; the process ends with it, workers and all.
    std::fflush(nullptr);
    // _Exit skips atexit handlers and static destructors, so the fflush before it is what writes
    // out buffered output.
    std::_Exit(0);
}

}  // namespace wixal
