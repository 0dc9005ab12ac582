/*
 * Resolves a command name to its Command, and builds the reply text of the greet command.
 */
#include "dispatcher/command_names.hpp"

namespace vostrel {

std::optional<Command> find_command(std::string_view name) {
    auto exactly = [&](std::string_view expected, Command command) -> std::optional<Command> {
        if (name == expected) return command;
        return std::nullopt;
    };
    // The length picks the single candidate and the lambda then compares every byte, so another
    // five-byte name such as "grEet" finds nothing.
    switch (name.size()) {
        case 5: return exactly("greet", Command::greet);
        case 10: return exactly("stop_image", Command::stop_image);
        case 12: return exactly("create_image", Command::create_image);
        case 14: return exactly("stop_pre_image", Command::stop_pre_image);
        case 15: return exactly("get_task_result", Command::get_task_result);
        case 16: return exactly("create_pre_image", Command::create_pre_image);
        case 18: return exactly("open_folder_dialog", Command::open_folder_dialog);
        default: return std::nullopt;
    }
}

std::string greet(std::string_view message) {
    return "入力文字: " + std::string(message);
}

}  // namespace vostrel
