#pragma once
// The bridge's wire format, kept free of GTK so that it can be tested alone.
//
// Page -> native, one JSON text per message:
//   {"cmd": text, "callback": id, "error": id, "args"?: object, "service"?: text}
// Native -> page, a script calling the callback registry of the init script:
//   window.__wixal__.call(id, value)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "wixal/result.hpp"
#include "wixal/window.hpp"

namespace wixal::bridge {

struct ReplyIds {
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
};

struct Message {
    std::string cmd;
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    json args = json::object();
    std::optional<std::string> service;
};

// A message the shell does not act on. With `reply_to` the page waits for an
// answer, so it is rejected with `problem`; without, nobody can be answered.
struct Refusal {
    std::string problem;
    std::optional<ReplyIds> reply_to;
};

// Strict: anything but the form above is refused, so that a page script
// cannot make the shell act on half a message. Even then the reply ids are
// looked for, so that a call the page is waiting on always settles.
std::variant<Message, Refusal> parse_message(std::string_view text);

// JSON text that is also a JS expression. Bytes that are not UTF-8 are
// replaced rather than failing the reply.
std::string to_script_value(const json& value);

std::string callback_script(std::uint32_t id, const json& value);
std::string stale_reply_script(std::uint32_t id);

// Runs at document start in the top frame, before the page's own scripts.
extern const char* const init_script;

}  // namespace wixal::bridge
