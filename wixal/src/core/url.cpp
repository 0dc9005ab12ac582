/*
 * Splits a URL text into a lower-cased scheme, an optional host and port taken from a `//`
 * authority, and a path that keeps any query and fragment. On the first rule it breaks, it returns
 * an Error that quotes the whole input.
 */
#include <charconv>

#include "wixal/app.hpp"

namespace wixal {

Result<Url> Url::parse(std::string_view text) {
    auto fail = [&](std::string_view why) {
        return Error{"invalid URL `" + std::string(text) + "`: " + std::string(why)};
    };
    auto colon = text.find(':');
    // A scheme needs at least one character before a colon, so both `:x` and `localhost` fail
    // here.
    if (colon == std::string_view::npos || colon == 0) return fail("no scheme");
    Url url;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = text[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // Only a letter may open the scheme; digits, `+`, `-` and `.` may only follow, so `1http:`
        // is refused.
        if (!(alpha || (i > 0 && other))) return fail("bad scheme");
        // OR-ing 0x20 lower-cases letters, and every other allowed character already has that bit
        // set, so `HTTP` becomes `http`.
        url.scheme += static_cast<char>(c | 0x20);
    }
    auto rest = text.substr(colon + 1);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        auto end = rest.find_first_of("/?#");
        auto authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        // Everything up to the last `@` is user information and is dropped, so `u:p@h:80` leaves
        // `h:80`.
        if (auto at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        auto port_colon = authority.rfind(':');
        // Any `]` in the authority skips port splitting, so `[::1]:80` keeps its whole text as
        // host. A bare trailing `h:` loses the colon and sets no port.
        if (port_colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
            auto digits = authority.substr(port_colon + 1);
            authority = authority.substr(0, port_colon);
            if (!digits.empty()) {
                unsigned value = 0;
                auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
                // from_chars must consume every digit and the value must fit 16 bits, so `80x`,
                // `-1` and `70000` all fail.
                if (ec != std::errc() || p != digits.data() + digits.size() || value > 65535)
                    return fail("bad port");
                url.port = static_cast<std::uint16_t>(value);
            }
        }
        if (authority.empty() && (url.scheme == "http" || url.scheme == "https"))
            return fail("no host");
        for (char c : authority)
            if (static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>' || c == '\\')
                return fail("bad host");
        url.host = std::string(authority);
    }
    for (char c : rest)
        if (static_cast<unsigned char>(c) <= ' ') return fail("bad character");
    url.path = rest.empty() && !url.host.empty() ? "/" : std::string(rest);
    return url;
}

}  // namespace wixal
