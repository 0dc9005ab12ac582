/*
 * Keeps the event subscriptions a page makes on its window and delivers emitted events to them.
 * listen_service validates a subscription and stores it with a shell-wide id, and unlisten_service
 * removes it by id. ShellWindow::emit builds the event's JSON on the calling thread, then, on the
 * UI thread, calls each matching handler in each live window.
 */
#include "../core/bridge_message.hpp"
#include "shell.hpp"

namespace wixal::gtk {

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-' || c == '/' || c == ':' || c == '_'))
            return false;
    return true;
}

void listen_service(const std::shared_ptr<ShellWindow>& window, const json& args,
                    ReplyChannel reply) {
    auto event = args.find("event");
    auto handler = args.find("handler");
    auto target = args.find("target");
    if (event == args.end() || !event->is_string() || !valid_event_name(event->get_ref<const std::string&>()))
        return std::move(reply).reject("invalid event name");
    // The handler must be a JSON unsigned integer from 1 to 4294967295 so that it fits the uint32
    // stored; negative or fractional numbers fail is_number_unsigned.
    if (handler == args.end() || !handler->is_number_unsigned() || handler->get<std::uint64_t>() == 0 ||
        handler->get<std::uint64_t>() > 0xffffffffu)
        return std::move(reply).reject("invalid event handler");
    std::optional<std::string> label;
    // A missing or null target hears the event from any window; a string hears it only from the
    // window with that label.
    if (target != args.end() && !target->is_null()) {
        if (!target->is_string()) return std::move(reply).reject("invalid event target");
        label = target->get<std::string>();
    }
    // Ids come from one counter on the Shell, so an id names a single subscription across all
    // windows.
    auto id = shell().next_subscription++;
    window->subscriptions.push_back(Subscription{id, event->get<std::string>(), std::move(label),
                                                 static_cast<std::uint32_t>(handler->get<std::uint64_t>())});
    std::move(reply).resolve(id);
}

void unlisten_service(const std::shared_ptr<ShellWindow>& window, const json& args,
                      ReplyChannel reply) {
    auto id = args.find("id");
    if (id == args.end() || !id->is_number_unsigned())
        return std::move(reply).reject("invalid subscription id");
    auto n = id->get<std::uint64_t>();
    // Removing an id that is absent, or that belongs to another window, is no error; the reply
    // resolves null either way.
    std::erase_if(window->subscriptions, [n](const Subscription& s) { return s.id == n; });
    std::move(reply).resolve(nullptr);
}

Result<void> ShellWindow::emit(std::string_view event, const json& payload) {
    if (!alive()) return Error{"window `" + label_ + "` is closed"};
    if (!valid_event_name(event)) return Error{"invalid event name `" + std::string(event) + "`"};
    // Serialise here, off the UI thread; the UI side only pastes texts together.
    std::string head = "{\"event\":" + bridge::to_script_value(std::string(event)) +
                       ",\"windowLabel\":" + bridge::to_script_value(label_) + ",\"payload\":" +
                       bridge::to_script_value(payload) + ",\"id\":";
    // The lambda keeps the window alive until it runs; if the window has closed by then, nothing
    // is sent.
    post_to_ui([self = shared_from_this(), event = std::string(event), head = std::move(head)] {
        if (!self->alive()) return;
        // Any window's page may listen to this window, by its label or to all.
        for (const auto& window : shell().windows) {
            if (!window->alive()) continue;
            for (const auto& s : window->subscriptions) {
                if (s.event != event || (s.target && *s.target != self->label())) continue;
                // With handler 7 and subscription 3, the page runs
                // `window.__wixal__.call(7,{"event":…,"windowLabel":…,"payload":…,"id":3})`.
                window->evaluate("window.__wixal__.call(" + std::to_string(s.handler) + "," + head +
                                 std::to_string(s.id) + "})");
            }
        }
    });
    return {};
}

}  // namespace wixal::gtk
