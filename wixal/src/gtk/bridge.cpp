/*
 * Carries messages between each window's page and the native side. install_bridge injects the init
 * script into the top frame and routes `wixal` script messages to on_message. on_message checks
 * that the page is the window's own and parses the text. It then either refuses the message or
 * dispatches it to a page service or the installed command handler. Every reply goes through a
 * sink from make_reply_sink, which serialises on the replying thread and posts the script to the
 * UI thread.
 */
#include <memory>
#include <variant>

#include "../core/bridge_message.hpp"
#include "../core/handler_call.hpp"
#include "shell.hpp"

namespace wixal::gtk {

ReplyChannel::Sink make_reply_sink(const std::shared_ptr<ShellWindow>& window,
                                   std::uint32_t callback, std::uint32_t error) {
    // The weak pointer lets the window go away while a command is still running; its reply is then
    // dropped on the UI thread.
    std::weak_ptr<ShellWindow> weak = window;
    // The generation at call time is captured. If it differs when the reply arrives, the page gets
    // stale_reply_script for the id instead of the value.
    std::uint64_t generation = window->generation;
    return [weak, generation, callback, error](CommandReply reply) {
        // A resolved reply goes to the page's callback id, and a rejected one to its error id.
        auto id = reply.resolved ? callback : error;
        // Serialise on the replying thread: a large value costs the UI nothing.
        std::string script = bridge::callback_script(id, reply.value);
        post_to_ui([weak, generation, id, script = std::move(script)] {
            auto w = weak.lock();
            if (!w || !w->alive()) return;
            if (w->generation != generation) {
                w->evaluate(bridge::stale_reply_script(id));
                return;
            }
            w->evaluate(script);
        });
    };
}

namespace {

void reject_now(ReplyChannel& reply, std::string text) { std::move(reply).reject(std::move(text)); }

void handle_service(const std::shared_ptr<ShellWindow>& window, const std::string& service,
                    const json& args, ReplyChannel reply) {
    const auto& enabled = shell().context.config.services;
    // Each service checks its own enabled flag; listen and unlisten share event_listen.
    auto disabled = [&] { reject_now(reply, "page service `" + service + "` is not enabled"); };
    if (service == "event.listen" || service == "event.unlisten") {
        if (!enabled.event_listen) return disabled();
        if (service == "event.listen")
            listen_service(window, args, std::move(reply));
        else
            unlisten_service(window, args, std::move(reply));
    } else if (service == "dialog.open") {
        if (!enabled.dialog_open) return disabled();
        dialog_open_service(window, args, std::move(reply));
    } else if (service == "path.resourceDir") {
        if (!enabled.path_resource_dir) return disabled();
        resource_dir_service(std::move(reply));
    } else {
        reject_now(reply, "unknown page service `" + service + "`");
    }
}

// Heap box for the signal's user data, deleted by the destroy notify when the handler is
// disconnected. It holds only a weak pointer, so the handler does not keep the window alive.
struct BridgeData {
    std::weak_ptr<ShellWindow> window;
};

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto window = static_cast<BridgeData*>(data)->window.lock();
    if (!window || !window->alive()) return;
    // Only the embedded page may call in; anything else is dropped unanswered.
    if (!page_is_own(window->view)) {
        g_printerr("wixal: ignored a bridge message from a foreign page\n");
        return;
    }
    // The returned text is freed right after parsing.
    char* raw = compat::message_text(result);
    if (!raw) {
        g_printerr("wixal: ignored a bridge message that is not a text\n");
        return;
    }
    auto parsed = bridge::parse_message(raw);
    g_free(raw);
    if (auto* refusal = std::get_if<bridge::Refusal>(&parsed)) {
        // Without reply ids there is nothing the page is waiting on, so the refusal is only
        // logged.
        if (!refusal->reply_to) {
            g_printerr("wixal: ignored a bridge message without reply ids: %s\n",
                       refusal->problem.c_str());
            return;
        }
        // The page waits on these ids: tell it why nothing ran.
        g_printerr("wixal: refused a bridge message: %s\n", refusal->problem.c_str());
        // A channel built just for this refusal rejects with the parse problem through the usual
        // sink.
        ReplyChannel(make_reply_sink(window, refusal->reply_to->callback, refusal->reply_to->error))
            .reject(refusal->problem);
        return;
    }
    auto& message = std::get<bridge::Message>(parsed);
    // A C callback must not unwind: call_handler catches, and settles the call
    // once whether the handler replies, throws or drops the channel.
    bridge::call_handler(
        [&](ReplyChannel reply) {
            if (message.service) {
                handle_service(window, *message.service, message.args, std::move(reply));
            } else if (shell().handler) {
                // The command name and arguments are moved out of message into the CommandCall,
                // together with a Window wrapping the shared pointer.
                shell().handler(CommandCall{Window(window), std::move(message.cmd),
                                            std::move(message.args), std::move(reply)});
            } else {
                reject_now(reply, "no command handler is installed");
            }
        },
        make_reply_sink(window, message.callback, message.error));
}

}  // namespace

void install_bridge(const std::shared_ptr<ShellWindow>& window, WebKitUserContentManager* content) {
    // Injected at document start, so the bridge exists before the page's own scripts run.
    WebKitUserScript* script = webkit_user_script_new(
        bridge::init_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // The `::wixal` detail must match the handler name registered below; the BridgeData is owned
    // by this connection.
    g_signal_connect_data(content, "script-message-received::wixal", G_CALLBACK(on_message),
                          new BridgeData{window},
                          [](gpointer p, GClosure*) { delete static_cast<BridgeData*>(p); },
                          GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(content, "wixal");
}

// A window without a view silently drops the script.
void ShellWindow::evaluate(std::string_view script) const {
    if (view) compat::evaluate_script(view, script);
}

}  // namespace wixal::gtk
