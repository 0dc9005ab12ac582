/*
 * Checks vostrel::base64_encode on the RFC 4648 vectors, which need padding when one or two bytes
 * are left over, and on a 1024-byte input that must use the whole alphabet and contain no line
 * breaks.
 */
#include <gtest/gtest.h>

#include "image/image_io.hpp"

namespace {

std::string encode(std::string_view text) {
    return vostrel::base64_encode(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(encode(in), out) << in;
}

TEST(Base64, UsesWholeAlphabetAndNoLineBreaks) {
    // Bytes 0x00..0xFF repeated cover every 6-bit value; a long input shows no breaks.
    std::vector<std::uint8_t> bytes;
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    const std::string text = vostrel::base64_encode(bytes);
    // Four characters for each started group of three bytes, padding included: (1024 + 2) / 3 * 4
    // = 1368.
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    const std::uint8_t high[] = {0xFB, 0xFF, 0xBF};
    // The bits of 0xFB 0xFF 0xBF split into the 6-bit values 62, 63, 62 and 63, the last two
    // alphabet entries.
    EXPECT_EQ(vostrel::base64_encode(high), "+/+/");
}

}  // namespace
