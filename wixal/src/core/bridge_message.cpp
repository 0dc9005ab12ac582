#include "bridge_message.hpp"

#include <limits>

namespace wixal::bridge {

namespace {

std::optional<std::uint32_t> callback_id(const json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
    auto id = it->get<std::uint64_t>();
    if (id == 0 || id > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(id);
}

}  // namespace

Result<Message> parse_message(std::string_view text) {
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return Error{"not a JSON object"};

    Message out;
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return Error{"no command name"};
    out.cmd = cmd->get<std::string>();

    auto callback = callback_id(message, "callback");
    auto error = callback_id(message, "error");
    if (!callback || !error || *callback == *error) return Error{"bad callback ids"};
    out.callback = *callback;
    out.error = *error;

    if (auto args = message.find("args"); args != message.end()) {
        if (!args->is_object()) return Error{"arguments are not an object"};
        out.args = std::move(*args);
    }
    if (auto service = message.find("service"); service != message.end()) {
        if (!service->is_string()) return Error{"bad service name"};
        out.service = service->get<std::string>();
    }
    return out;
}

std::string to_script_value(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string callback_script(std::uint32_t id, const json& value) {
    return "window.__wixal__.call(" + std::to_string(id) + "," + to_script_value(value) + ")";
}

std::string stale_reply_script(std::uint32_t id) {
    return "console.warn('[wixal] dropped a reply for callback " + std::to_string(id) +
           ": the page was reloaded since the call')";
}

const char* const init_script = R"JS((function () {
  if (window.__wixal__) return;
  var callbacks = new Map();
  // Random start so that ids of an earlier page are unlikely to be reused.
  var next = (Math.random() * 0x3fffffff) >>> 0 || 1;
  var handler = window.webkit && window.webkit.messageHandlers &&
                window.webkit.messageHandlers.wixal;
  Object.defineProperty(window, '__wixal__', {
    value: Object.freeze({
      register: function (fn) {
        next = next >= 0xfffffff0 ? 1 : next + 1;
        callbacks.set(next, fn);
        return next;
      },
      unregister: function (id) { callbacks.delete(id); },
      post: function (message) {
        if (!handler) throw new Error('wixal bridge not available');
        handler.postMessage(JSON.stringify(message));
      },
      call: function (id, value) {
        var fn = callbacks.get(id);
        if (!fn) {
          console.warn('[wixal] no callback ' + id + ' for a reply; dropped');
          return;
        }
        fn(value);
      }
    })
  });
})();)JS";

}  // namespace wixal::bridge
