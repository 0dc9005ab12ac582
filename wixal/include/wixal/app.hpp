#pragma once
// The application builder, the build-time context and the run operation.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wixal/command.hpp"
#include "wixal/result.hpp"

namespace wixal {

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title;
    double width = 800;
    double height = 600;
    bool resizable = true;
    bool centered = false;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool visible = true;
    bool focus = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool file_drop = true;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    static Result<SemVer> parse(std::string_view text);
};

// The parts of a URL that the shell checks; a parse that fails names why.
struct Url {
    std::string scheme;  // lower case
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
    static Result<Url> parse(std::string_view text);
};

struct PageServices {
    bool dialog_open = false;    // folder / file chooser
    bool path_resource_dir = false;
    bool event_listen = false;
};

struct ShellScope {
    std::string open_pattern;  // for a page service that opens targets; validated at start-up
    std::vector<std::string> programs;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;  // reverse-domain; names the web view's data folder
    std::vector<std::string> icons;
    std::vector<WindowConfig> windows;
    std::string dist_dir;
    std::string dev_url;  // not served from: the page always comes from `Assets`
    PageServices services;
    ShellScope shell_scope;
    std::optional<std::string> csp;
};

// Page files, each stored Brotli-compressed under "/" + its path.
class Assets {
public:
    explicit Assets(std::map<std::string, std::span<const std::uint8_t>, std::less<>> files)
        : files_(std::move(files)) {}
    bool contains(std::string_view key) const { return files_.find(key) != files_.end(); }
    // The decompressed file, or nothing when no asset has this key.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
    const std::map<std::string, std::span<const std::uint8_t>, std::less<>>& files() const {
        return files_;
    }
    static std::string mime_type(std::string_view key);

private:
    std::map<std::string, std::span<const std::uint8_t>, std::less<>> files_;
};

struct Icon {
    std::vector<std::uint8_t> rgba;  // rows top to bottom
    std::uint32_t width = 0, height = 0;
};

struct PackageInfo {
    std::string name;
    SemVer version;
};

struct Context {
    Config config;
    std::shared_ptr<const Assets> assets;
    Icon default_window_icon;
    PackageInfo package_info;
};

class Builder {
public:
    static Builder make_default();
    Builder& invoke_handler(CommandHandler handler) &;
    Builder&& invoke_handler(CommandHandler handler) &&;
    // Creates the windows and runs the event loop on this thread. After a
    // successful start it does not return (the process exits when the loop
    // ends); it returns only the error of a failed start.
    Error run(Context context) &&;

private:
    CommandHandler handler_;
};

}  // namespace wixal
