/*
 * Turns one text from the page into either a Message or a Refusal, and builds the scripts that
 * carry replies back. parse_message tries a strict full parse first. When that fails,
 * refuse_unparsed replaces lone surrogate escapes, then runs a SAX reader that keeps the top
 * level's "callback" and "error" values up to where parsing stops, so the refusal can still name
 * ids to reject. reply_ids requires both ids, distinct, nonzero and within 32 bits.
 * callback_script calls into the registry that the init script defines on the page.
 */
#include "bridge_message.hpp"

#include <limits>

namespace wixal::bridge {

namespace {

// Only an unsigned JSON integer counts: negative numbers, floats such as 3.0 and strings give
// nothing, and so do 0 and anything above 4294967295.
std::optional<std::uint32_t> callback_id(const json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
    auto id = it->get<std::uint64_t>();
    if (id == 0 || id > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(id);
}

std::optional<ReplyIds> reply_ids(const json& message) {
    auto callback = callback_id(message, "callback");
    auto error = callback_id(message, "error");
    // One id for both would answer a failure as a success.
    if (!callback || !error || *callback == *error) return std::nullopt;
    return ReplyIds{*callback, *error};
}

Refusal refuse(std::string detail, std::optional<ReplyIds> ids) {
    return Refusal{"bad bridge message: " + std::move(detail), ids};
}

// Reads four hex digits of either case starting at `at`; "d83D" gives 0xD83D. Fewer than four
// characters left, or any non-hex character, gives nothing.
std::optional<unsigned> hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char c = s[i];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
        else return std::nullopt;
    }
    return v;
}

// JSON.stringify writes a lone UTF-16 surrogate as an escape that no UTF-8
// text can hold, and the parser stops there. The same text with U+FFFD in its
// place (same length, so positions hold) lets the reply ids be read.
struct Mended {
    std::string text;
    std::string first_lone;  // the first lone surrogate's escape, if any
};

Mended mend_lone_surrogates(std::string_view text) {
    Mended m{std::string(text), {}};
    std::string& s = m.text;
    bool in_string = false;
    // Tracks whether the scan is inside a JSON string, so that only escapes within strings are
    // examined.
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
            continue;
        }
        if (c != '\\') continue;
        if (i + 1 >= s.size()) break;
        if (s[i + 1] != 'u') {
            // Skipping the escaped character keeps \" from being taken as the end of the string.
            ++i;  // a one-letter escape, \" and \\ included
            continue;
        }
        auto unit = hex4(s, i + 2);
        if (!unit) continue;  // the parser names that one
        bool high = *unit >= 0xD800 && *unit <= 0xDBFF, low = *unit >= 0xDC00 && *unit <= 0xDFFF;
        if (high && s.compare(i + 6, 2, "\\u") == 0) {
            if (auto next = hex4(s, i + 8); next && *next >= 0xDC00 && *next <= 0xDFFF) {
                i += 11;  // a pair
                continue;
            }
        }
        if (high || low) {
            if (m.first_lone.empty()) m.first_lone = s.substr(i, 6);
            // Six characters replace six, so every byte position the parser reports still matches
            // the page's text.
            s.replace(i, 6, "\\ufffd");
        }
        // With the loop's step this moves past the whole six-character escape.
        i += 5;
    }
    return m;
}

// Reads the top level's "callback" and "error" as far as the text parses,
// so that a message broken after its ids can still be answered.
class IdReader final : public json::json_sax_t {
public:
    // Holds only the top-level "callback" and "error" values read before parsing stopped;
    // reply_ids checks them afterwards.
    json ids = json::object();
    bool top_is_object = false, top_ended = false;
    std::string error;
    std::size_t error_at = 0;

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool string(string_t& v) override { return value(v); }
    bool binary(binary_t&) override { return value(nullptr); }
    bool start_object(std::size_t) override {
        // Only the outermost value sets top_is_object, so a top-level array holding objects yields
        // no ids.
        if (depth_ == 0) top_is_object = true;
        // A nested container is recorded as the value of the current key, so "callback": {} stores
        // an object that reply_ids rejects, and key_ is cleared before the container's members are
        // read.
        value(json::object());
        ++depth_;
        return true;
    }
    bool end_object() override { return end(); }
    bool start_array(std::size_t) override {
        value(json::array());
        ++depth_;
        return true;
    }
    bool end_array() override { return end(); }
    bool key(string_t& k) override {
        // Keys of nested objects are ignored, so a "callback" inside "args" never counts.
        if (depth_ == 1) key_ = k;
        return true;
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) override {
        error = e.what();
        error_at = position;
        // Returning false stops the parse at the first error, keeping whatever was read before it.
        return false;
    }

private:
    bool value(json v) {
        if (depth_ == 1 && top_is_object && (key_ == "callback" || key_ == "error"))
            ids[key_] = std::move(v);
        key_.clear();
        return true;
    }
    bool end() {
        // Marks that the outermost value closed; an error reported after that means text follows
        // it.
        if (--depth_ == 0) top_ended = true;
        return true;
    }
    int depth_ = 0;
    std::string key_;
};

// The parser's text without its exception id.
std::string parser_detail(const std::string& what) {
    auto close = what.find("] ");
    return what.starts_with("[json.exception.") && close != std::string::npos
               ? what.substr(close + 2)
               : what;
}

// Ids are read from the mended text, so a message whose only fault is a lone surrogate can still
// be answered.
Refusal refuse_unparsed(std::string_view text) {
    Mended mended = mend_lone_surrogates(text);
    IdReader reader;
    json::sax_parse(mended.text, &reader);
    std::optional<ReplyIds> ids;
    if (reader.top_is_object) ids = reply_ids(reader.ids);

    // Named first: with the surrogate replaced, the rest may parse cleanly, so the surrogate may
    // be the only fault.
    if (!mended.first_lone.empty())
        return refuse("a string holds the lone surrogate " + mended.first_lone +
                          ", which is not Unicode text",
                      ids);
    if (reader.top_ended && !reader.error.empty())
        return refuse("text follows the JSON object (at byte " +
                          std::to_string(reader.error_at == 0 ? 0 : reader.error_at - 1) + ")",
                      ids);
    if (!reader.error.empty()) return refuse(parser_detail(reader.error), ids);
    return refuse("not a JSON text", ids);
}

}  // namespace

std::variant<Message, Refusal> parse_message(std::string_view text) {
    // The non-throwing form marks a failed parse as discarded instead of raising.
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded()) return refuse_unparsed(text);
    // A top-level value that is not an object holds no ids, so nobody can be answered.
    if (!message.is_object()) return refuse("not a JSON object", std::nullopt);

    auto ids = reply_ids(message);
    // From here on each refusal carries the ids, so the waiting call is rejected rather than left
    // pending.
    if (!ids) return refuse("no usable callback ids", std::nullopt);

    Message out;
    out.callback = ids->callback;
    out.error = ids->error;
    auto cmd = message.find("cmd");
    if (cmd == message.end()) return refuse("no `cmd`", ids);
    if (!cmd->is_string())
        return refuse(std::string("`cmd` must be a string, not ") + cmd->type_name(), ids);
    out.cmd = cmd->get<std::string>();

    // "args" may be absent, leaving the empty object from Message, so handlers always get an
    // object.
    if (auto args = message.find("args"); args != message.end()) {
        if (!args->is_object())
            return refuse(std::string("`args` must be an object, not ") + args->type_name(), ids);
        out.args = std::move(*args);
    }
    if (auto service = message.find("service"); service != message.end()) {
        if (!service->is_string())
            return refuse(std::string("`service` must be a string, not ") + service->type_name(),
                          ids);
        out.service = service->get<std::string>();
    }
    return out;
}

std::string to_script_value(const json& value) {
    // Compact output; the replace handler substitutes invalid UTF-8 with U+FFFD instead of
    // throwing, and ensure_ascii off leaves other characters unescaped.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string callback_script(std::uint32_t id, const json& value) {
    // Id 7 with value {"ok":true} gives window.__wixal__.call(7,{"ok":true}).
    return "window.__wixal__.call(" + std::to_string(id) + "," + to_script_value(value) + ")";
}

std::string stale_reply_script(std::uint32_t id) {
    return "console.warn('[wixal] dropped a reply for callback " + std::to_string(id) +
           ": the page was reloaded since the call')";
}

// Defines a frozen, non-writable window.__wixal__ once per page. register hands out increasing
// ids, wrapping to 1 at 0xfffffff0; call runs the registered function without removing it, and
// only unregister removes it. post sends the message as JSON text and throws when the wixal
// message handler is absent.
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
