/*
 * Parses a semantic version text into its major, minor and patch numbers. Build metadata after '+'
 * and a pre-release after '-' are split off and checked to be dot-separated, non-empty identifiers
 * of ASCII letters, digits and hyphens, but they are not kept in the result. What remains must be
 * exactly three decimal numbers, each without a leading zero and within 64 bits.
 */
#include <charconv>

#include "wixal/app.hpp"

namespace wixal {

namespace {

bool identifier_chars_ok(std::string_view part) {
    if (part.empty()) return false;
    for (char c : part)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-'))
            return false;
    return true;
}

bool dotted_identifiers_ok(std::string_view text) {
    for (;;) {
        auto dot = text.find('.');
        // An empty identifier, as in "rc..1", fails here; with no dot left, substr with npos takes
        // the last piece.
        if (!identifier_chars_ok(text.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    auto fail = [&](std::string_view why) {
        return Error{"invalid semantic version `" + std::string(text) + "`: " + std::string(why)};
    };
    std::string_view rest = text;
    // Pre-release and build parts are checked for form only; they do not order here.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        if (!dotted_identifiers_ok(rest.substr(plus + 1))) return fail("bad build metadata");
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        if (!dotted_identifiers_ok(rest.substr(dash + 1))) return fail("bad pre-release");
        rest = rest.substr(0, dash);
    }

    std::uint64_t parts[3];
    for (int i = 0; i < 3; ++i) {
        auto dot = rest.find('.');
        auto number = rest.substr(0, dot);
        if (number.empty()) return fail("empty number");
        // "01.2.3" fails, while "0.2.3" passes.
        if (number.size() > 1 && number[0] == '0') return fail("leading zero");
        // Non-digits are caught here, so a from_chars error below can only mean overflow.
        for (char c : number)
            if (c < '0' || c > '9') return fail("not a number");
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), parts[i]);
        if (ec != std::errc() || end != number.data() + number.size()) return fail("number too large");
        if (i < 2) {
            if (dot == std::string_view::npos) return fail("expected major.minor.patch");
            rest.remove_prefix(dot + 1);
        } else if (dot != std::string_view::npos) {
            return fail("expected major.minor.patch");
        }
    }
    return SemVer{parts[0], parts[1], parts[2]};
}

}  // namespace wixal
