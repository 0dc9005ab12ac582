/*
 * Routes each command call from the page by its name. greet and open_folder_dialog are answered on
 * the calling thread, unknown names are rejected at once, and every other command is handed to a
 * task spawned on the async run time. The create commands pass the whole call on because they need
 * its arguments; the stop and result commands pass only the reply channel.
 */
#include "dispatcher/dispatch_command.hpp"

#include "dispatcher/command_names.hpp"
#include "dispatcher/open_folder_dialog.hpp"
#include "wixal/async.hpp"
#include "wrappers/wrappers.hpp"

namespace vostrel {

namespace {

// Reached only for greet and open_folder_dialog, so every command other than greet is handled here
// as open_folder_dialog.
void run_inline(Command command, wixal::CommandCall call) {
    auto& reply = call.reply_channel;
    if (command == Command::greet) {
        auto message = wixal::decode_text_argument<std::string_view>("greet", "message", call.arguments);
        if (!message) return std::move(reply).reject(message.error().message);
        return std::move(reply).resolve(greet(message.value()));
    }
    auto path = wixal::decode_text_argument<std::string_view>("open_folder_dialog", "outputPath",
                                                              call.arguments);
    // If the argument cannot be decoded, the call is rejected before the folder is checked.
    if (!path) return std::move(reply).reject(path.error().message);
    auto opened = open_folder_dialog(path.value());
    if (!opened) return std::move(reply).reject(opened.error().message);
    // Success carries no value, so the call resolves with null.
    std::move(reply).resolve(nullptr);
}

}  // namespace

void dispatch_command(wixal::CommandCall call) {
    auto command = find_command(call.command_name);
    if (!command) {
        return std::move(call.reply_channel)
            .reject("command " + call.command_name + " not found");
    }
    // Handles are dropped at once: each task settles its call on its own.
    switch (*command) {
        case Command::greet:
        case Command::open_folder_dialog:
            return run_inline(*command, std::move(call));
        case Command::create_image:
            wixal::async::spawn(invoke_create_image(std::move(call)));
            return;
        case Command::create_pre_image:
            wixal::async::spawn(invoke_create_pre_image(std::move(call)));
            return;
        case Command::stop_image:
            wixal::async::spawn(invoke_stop_image(std::move(call.reply_channel)));
            return;
        case Command::stop_pre_image:
            wixal::async::spawn(invoke_stop_pre_image(std::move(call.reply_channel)));
            return;
        case Command::get_task_result:
            wixal::async::spawn(invoke_get_task_result(std::move(call.reply_channel)));
            return;
    }
}

}  // namespace vostrel
