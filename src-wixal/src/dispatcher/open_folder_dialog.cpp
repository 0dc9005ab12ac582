#include "dispatcher/open_folder_dialog.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "wixal/launch.hpp"

namespace vostrel {
namespace {

bool is_folder(std::string_view path) {
    // The system calls end a path at its first NUL: such a text would test
    // (and open) some other path than the one given.
    if (path.find('\0') != std::string_view::npos) return false;
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(std::string(path)), ec);
}

}  // namespace

wixal::Result<void> open_folder_dialog(std::string_view output_path) {
    if (!is_folder(output_path)) return wixal::Error{"Invalid path provided"};
    // Handed over as a file URI: no script or shell reads the name on the way.
    auto opened = wixal::open_with_default_handler(output_path);
    if (!opened) return wixal::Error{"Failed to open folder: " + opened.error().message};
    return {};
}

}  // namespace vostrel
