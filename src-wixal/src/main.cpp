// Start-up: the build-time context of the one window, handed to the shell.
#include <cstdio>
#include <memory>
#include <regex>

#include "dispatcher/dispatch_command.hpp"
#include "icon/default_window_icon.hpp"
#include "image/tune_allocator.hpp"
#include "vostrel_page.hpp"
#include "wixal/app.hpp"

namespace {

// Prints the diagnostic to stderr and flushes it so the text is out before the process ends with
// status 101; it never returns, so callers need no path after it.
[[noreturn]] void fail(const std::string& diagnostic) {
    std::fprintf(stderr, "error while running wixal application: %s\n", diagnostic.c_str());
    std::fflush(stderr);
    std::exit(101);
}

// The fixed configuration: one window labelled main that loads index.html at 600 x 800, is not
// resizable but can be maximised, and accepts file drops, plus the product name, version, icons,
// asset paths and the shell's open pattern.
wixal::Config make_config() {
    wixal::WindowConfig window;
    window.label = "main";
    window.url = "index.html";
    window.title = "Vostrel";
    window.width = 600;
    window.height = 800;
    window.resizable = false;
    window.centered = false;
    window.maximizable = true;
    window.minimizable = true;
    window.closable = true;
    window.fullscreen = false;
    window.maximized = false;
    window.visible = true;
    window.focus = true;
    window.decorations = true;
    window.transparent = false;
    window.always_on_top = false;
    window.content_protected = false;
    window.skip_taskbar = false;
    window.file_drop = true;

    wixal::Config config;
    config.product_name = "vostrel";
    config.version = "0.0.1";
    config.identifier = "com.vostrel-tools.testimagemaker";  // 32 characters
    config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
    config.windows = {window};
    config.dist_dir = "../dist";
    config.dev_url = "http://localhost:1420";
    config.services = {.dialog_open = true, .path_resource_dir = true, .event_listen = true};
    config.shell_scope = {R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)", {}};
    config.csp = std::nullopt;
    return config;
}

}  // namespace

int main() {  // command-line arguments are not read
    // Tuned first, before the builder exists or any thread starts, as tune_allocator requires.
    vostrel::tune_allocator();
    auto builder = wixal::Builder::make_default();
    builder.invoke_handler(vostrel::dispatch_command);

    wixal::Context context;
    context.config = make_config();
    // The three fixed texts must read; a failure ends start-up like a failed run.
    if (auto url = wixal::Url::parse(context.config.dev_url); !url) fail(url.error().message);
    auto version = wixal::SemVer::parse(context.config.version);
    if (!version) fail(version.error().message);
    // std::regex reports a bad pattern only by throwing regex_error, so the pattern is compiled
    // once here to check it and then dropped.
    try {
        std::regex scope(context.config.shell_scope.open_pattern);
    } catch (const std::regex_error& e) {
        fail(std::string("invalid shell scope pattern: ") + e.what());
    }

    context.assets = std::make_shared<const wixal::Assets>(vostrel::embedded_page_files());
    context.default_window_icon = vostrel::default_window_icon();
    context.package_info = {"vostrel", version.value()};

    // Whatever run hands back is treated as the error that ended the app, and fail always follows
    // with exit status 101.
    wixal::Error error = std::move(builder).run(std::move(context));
    fail(error.message);
}
