/*
 * Reads a required text argument from a command's arguments, giving either the text or an error
 * that names the command, the key and the kind of value found instead. The template is built here
 * for std::string_view and std::string only. kind_of supplies the words for a wrongly typed value.
 */
#include <type_traits>

#include "wixal/command.hpp"

namespace wixal {

namespace {

// Strings and null are handled by the caller before this; any other type falls to "unknown value".
// The value 3 gives "integer `3`", and 2.5 gives "floating point `2.5`".
std::string kind_of(const json& value) {
    switch (value.type()) {
        case json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
            return "byte array";
        default:
            return "unknown value";
    }
}

}  // namespace

template <class Text>
Result<Text> decode_text_argument(std::string_view command, std::string_view key,
                                  const json& arguments) {
    static_assert(std::is_same_v<Text, std::string_view> || std::is_same_v<Text, std::string>);
    // The two forms differ only in this word, which tells whether the text is borrowed.
    const std::string expected =
        std::is_same_v<Text, std::string_view> ? "a borrowed string" : "a string";
    auto fail = [&](const std::string& detail) {
        return Error{"invalid args `" + std::string(key) + "` for command `" +
                     std::string(command) + "`: " + detail};
    };
    // Arguments that are not an object are treated as if the key were missing.
    const json* value = nullptr;
    if (arguments.is_object()) {
        auto it = arguments.find(key);
        if (it != arguments.end()) value = &*it;
    }
    if (!value)
        return fail("command " + std::string(command) + " missing required key " +
                    std::string(key));
    // The string_view form points into the JSON value's own string, so it is valid only while
    // `arguments` lives unchanged.
    if (value->is_string()) return Text(value->get_ref<const std::string&>());
    // {"path": null} for command open gives "invalid args `path` for command `open`: invalid type:
    // null, expected a string".
    if (value->is_null()) return fail("invalid type: null, expected " + expected);
    return fail("invalid type: " + kind_of(*value) + ", expected " + expected);
}

template Result<std::string_view> decode_text_argument<std::string_view>(std::string_view,
                                                                         std::string_view,
                                                                         const json&);
template Result<std::string> decode_text_argument<std::string>(std::string_view, std::string_view,
                                                               const json&);

}  // namespace wixal
