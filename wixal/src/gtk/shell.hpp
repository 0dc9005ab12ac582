#pragma once
// State shared by the GTK backend files. Everything here is touched on the
// UI thread only, except where a member says otherwise.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compat.hpp"
#include "ui_queue.hpp"
#include "wixal/app.hpp"

namespace wixal::gtk {

inline constexpr const char* scheme = "wixal";
inline constexpr const char* origin = "wixal://localhost";

struct Subscription {
    std::uint32_t id;
    std::string event;
    std::optional<std::string> target;  // window label; none: every window
    std::uint32_t handler;              // page callback id
};

class ShellWindow final : public WindowBackend,
                          public std::enable_shared_from_this<ShellWindow> {
public:
    explicit ShellWindow(std::string label) : label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    // Any thread.
    Result<void> emit(std::string_view event, const json& payload) override;

    void evaluate(std::string_view script) const;
    bool alive() const { return alive_.load(std::memory_order_acquire); }
    void mark_gone() { alive_.store(false, std::memory_order_release); }

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Bumped at each page load: replies and subscriptions belong to one page.
    std::uint64_t generation = 0;
    std::vector<Subscription> subscriptions;

private:
    std::string label_;
    std::atomic<bool> alive_{true};
};

struct Shell {
    Context context;
    CommandHandler handler;
    bool automation = false;
    WebKitWebContext* web_context = nullptr;
    std::vector<std::shared_ptr<ShellWindow>> windows;
    std::uint32_t next_subscription = 1;
};

// Set once by run, before the first window exists.
Shell& shell();
void set_shell(std::unique_ptr<Shell> s);

// One file per feature.
void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const Assets> assets);
void install_navigation_policy(WebKitWebView* view);
// True while the view shows a page of the embedded assets.
bool page_is_own(WebKitWebView* view);
void install_bridge(const std::shared_ptr<ShellWindow>& window,
                    WebKitUserContentManager* content);
void enable_automation(WebKitWebContext* context);
Result<std::shared_ptr<ShellWindow>> create_window(const WindowConfig& config,
                                                   const Icon& icon);

// Carries one reply of the page call with these ids to the window's page.
ReplyChannel::Sink make_reply_sink(const std::shared_ptr<ShellWindow>& window,
                                   std::uint32_t callback, std::uint32_t error);

// Page services.
void listen_service(const std::shared_ptr<ShellWindow>& window, const json& args,
                    ReplyChannel reply);
void unlisten_service(const std::shared_ptr<ShellWindow>& window, const json& args,
                      ReplyChannel reply);
void dialog_open_service(const std::shared_ptr<ShellWindow>& window, const json& args,
                         ReplyChannel reply);
void resource_dir_service(ReplyChannel reply);

bool valid_event_name(std::string_view name);

}  // namespace wixal::gtk
