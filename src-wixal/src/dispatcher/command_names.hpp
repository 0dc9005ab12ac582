#pragma once
// The fixed set of commands and the test that finds one by its name.
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

enum class Command {
    greet,
    stop_image,
    create_image,
    stop_pre_image,
    get_task_result,
    create_pre_image,
    open_folder_dialog,
};

// Exact, byte-for-byte match; no two names share a length, so the length
// picks the one candidate.
std::optional<Command> find_command(std::string_view name);

std::string greet(std::string_view message);

}  // namespace vostrel
