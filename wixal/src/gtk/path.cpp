/*
 * Replies with the folder that holds the running executable, read from the /proc/self/exe link and
 * always ending in a slash, or rejects with the system error text.
 */
#include <filesystem>

#include "shell.hpp"

namespace wixal::gtk {

void resource_dir_service(ReplyChannel reply) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::move(reply).reject("cannot find the executable: " + ec.message());
    auto folder = exe.parent_path().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    std::move(reply).resolve(folder);
}

}  // namespace wixal::gtk
