#include "dispatcher/open_folder_dialog.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace vostrel {
namespace {

constexpr const char* kLauncher = "xdg-open";

bool is_folder(std::string_view path) {
    // The system calls end a path at its first NUL: such a text would test
    // (and open) some other path than the one given.
    if (path.find('\0') != std::string_view::npos) return false;
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(std::string(path)), ec);
}

// The launcher reads a leading "-" as an option and "word:..." as a URL.
// "./" in front names the same folder and rules both out; every other path
// goes through untouched.
std::string launcher_argument(std::string_view path) {
    if (path.empty() || path.front() == '/') return std::string(path);
    const auto first_segment = path.substr(0, path.find('/'));
    if (path.front() == '-' || first_segment.find(':') != std::string_view::npos)
        return "./" + std::string(path);
    return std::string(path);
}

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
    return "wait status: " + std::to_string(status);
}

wixal::Error failed(std::string detail) {
    return wixal::Error{"Failed to open folder: " + std::move(detail)};
}

// Spawn attributes and file actions, released on every path out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool actions_ok = false, attr_ok = false;

    ~SpawnSetup() {
        if (actions_ok) posix_spawn_file_actions_destroy(&actions);
        if (attr_ok) posix_spawnattr_destroy(&attr);
    }

    int init() {
        if (int e = posix_spawn_file_actions_init(&actions)) return e;
        actions_ok = true;
        if (int e = posix_spawnattr_init(&attr)) return e;
        attr_ok = true;
        // No console here: the launcher's streams go to the null device.
        if (int e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0)) return e;
        if (int e = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0)) return e;
        if (int e = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0)) return e;
        // The handler may outlive us (a file manager); it gets none of our files.
        if (int e = posix_spawn_file_actions_addclosefrom_np(&actions, 3)) return e;
        // Nor our blocked or ignored signals.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        if (int e = posix_spawnattr_setsigmask(&attr, &none)) return e;
        if (int e = posix_spawnattr_setsigdefault(&attr, &all)) return e;
        return posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
};

}  // namespace

wixal::Result<void> open_folder_dialog(std::string_view output_path) {
    if (!is_folder(output_path)) return wixal::Error{"Invalid path provided"};

    std::string argument = launcher_argument(output_path);
    // An argument list, never a shell: the path cannot become a command.
    char* argv[] = {const_cast<char*>(kLauncher), argument.data(), nullptr};

    SpawnSetup setup;
    if (int e = setup.init()) return failed(std::strerror(e));

    pid_t pid = 0;
    if (int e = posix_spawnp(&pid, kLauncher, &setup.actions, &setup.attr, argv, environ))
        return failed(std::strerror(e));

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return failed(std::strerror(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return failed(std::string("Launcher ") + kLauncher + " \"" + argument + "\" failed with " +
                  describe_status(status));
}

}  // namespace vostrel
