/*
 * Checks that parse_i32 and parse_u32 accept only an optional sign followed by ASCII digits, with
 * any number of leading zeros, and reject spaces, exponents, decimal points, hex prefixes,
 * full-width digits and values outside the type's range.
 */
#include <gtest/gtest.h>

#include <optional>

#include "arguments/parse_integer.hpp"

TEST(ParseInteger, AcceptsOnlySignDigitsInRange) {
    struct Case {
        const char* text;
        // An empty optional means that parser must refuse the text.
        std::optional<std::int32_t> i32;
        std::optional<std::uint32_t> u32;
    };
    // For example, "-0" reads as 0 for i32 but fails for u32, and "2147483648" fits only u32.
    const Case cases[] = {
        {"5", 5, 5u},
        {"+5", 5, 5u},
        {"05", 5, 5u},
        {"0005", 5, 5u},
        {"0", 0, 0u},
        {"-0", 0, std::nullopt},
        {"-3", -3, std::nullopt},
        {"2147483647", 2147483647, 2147483647u},
        {"-2147483648", -2147483647 - 1, std::nullopt},
        {"2147483648", std::nullopt, 2147483648u},
        {"-2147483649", std::nullopt, std::nullopt},
        {"4294967295", std::nullopt, 4294967295u},
        {"4294967296", std::nullopt, std::nullopt},
        {"00000000000000000000042", 42, 42u},
        {"99999999999999999999999", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+-5", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"5 0", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"10.0", std::nullopt, std::nullopt},
        {"5.", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"\xef\xbc\x95", std::nullopt, std::nullopt},  // a full-width digit
    };
    for (const auto& c : cases) {
        // The failing text is printed between quotes, so an empty or space-padded case stays
        // visible.
        EXPECT_EQ(vostrel::parse_i32(c.text), c.i32) << '"' << c.text << '"';
        EXPECT_EQ(vostrel::parse_u32(c.text), c.u32) << '"' << c.text << '"';
    }
}
