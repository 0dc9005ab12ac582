#pragma once
// A shared handle to one window of the application. Copying the handle makes a
// new reference to the same window; the window itself belongs to the shell.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wixal/result.hpp"

namespace wixal {

using json = nlohmann::json;

// What a backend (the GTK window, or a test's event sink) provides.
class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    virtual const std::string& label() const = 0;
    // Delivers {event, windowLabel, payload, id} to every page listener of
    // `event` that listens to all windows or to this window's label.
    // Callable from any thread; fails when the window is gone.
    virtual Result<void> emit(std::string_view event, const json& payload) = 0;
};

class Window {
public:
    explicit Window(std::shared_ptr<WindowBackend> backend) : backend_(std::move(backend)) {}

    const std::string& label() const { return backend_->label(); }
    Result<void> emit(std::string_view event, const json& payload) const {
        return backend_->emit(event, payload);
    }

private:
    std::shared_ptr<WindowBackend> backend_;
};

}  // namespace wixal
