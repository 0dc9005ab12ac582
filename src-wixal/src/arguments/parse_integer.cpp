/*
 * Parses decimal text into 32-bit integers without overflow. An optional sign is stripped first,
 * then magnitude takes only the digits and turns the text down as soon as the running value passes
 * the type's limit. An empty string, a lone sign or any other character gives nullopt.
 */
#include "arguments/parse_integer.hpp"

namespace vostrel {

namespace {

// The magnitude of the digits after an optional sign, saturated above `limit`.
std::optional<std::uint64_t> magnitude(std::string_view digits, std::uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after every digit keeps the uint64 far from overflow: the largest limit is
        // 4294967295, so value * 10 + 9 always fits.
        if (value > limit) return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::int32_t> parse_i32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The negative limit is one larger, so "-2147483648" parses while "2147483648" gives nullopt.
    auto value = magnitude(text, negative ? 2147483648ULL : 2147483647ULL);
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(*value)
                                              : static_cast<std::int64_t>(*value));
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    // Only '+' is stripped here, so "-1" reaches magnitude and fails its digit check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto value = magnitude(text, 4294967295ULL);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

}  // namespace vostrel
