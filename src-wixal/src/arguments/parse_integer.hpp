#pragma once
// Strict decimal integers: an optional sign (only "+" for unsigned), then one
// or more ASCII digits, nothing else; leading zeros allowed; range checked.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vostrel {

std::optional<std::int32_t> parse_i32(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace vostrel
