/*
 * Tests two small parsers. SemVer::parse reads major, minor and patch as 64-bit numbers and
 * accepts pre-release and build suffixes. Url::parse splits an address into scheme, host, port and
 * path.
 */
#include <gtest/gtest.h>

#include "wixal/app.hpp"

TEST(SemVer, ParsesCoreVersions) {
    // The last case is the largest 64-bit value; one more is refused below.
    struct { const char* text; std::uint64_t major, minor, patch; } good[] = {
        {"0.0.1", 0, 0, 1},
        {"1.22.333", 1, 22, 333},
        {"2.0.0-rc.1+build.5", 2, 0, 0},
        {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0},
    };
    for (const auto& g : good) {
        SCOPED_TRACE(g.text);
        auto v = wixal::SemVer::parse(g.text);
        ASSERT_TRUE(v.ok()) << v.error().message;
        EXPECT_EQ(v.value().major, g.major);
        EXPECT_EQ(v.value().minor, g.minor);
        EXPECT_EQ(v.value().patch, g.patch);
    }
}

TEST(SemVer, RefusesMalformedVersions) {
    // Each of these is refused: leading zeros, missing or extra parts, spaces around the text, an
    // empty suffix or empty suffix segment, a sign, and 64-bit overflow. Each error message quotes
    // the text it was given.
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1..3", "a.b.c",
                             " 1.2.3", "1.2.3 ", "1.2.3-", "1.2.3+", "1.2.3-a..b", "-1.2.3",
                             "18446744073709551616.0.0"}) {
        SCOPED_TRACE(text);
        auto v = wixal::SemVer::parse(text);
        ASSERT_FALSE(v.ok());
        EXPECT_NE(v.error().message.find(text), std::string::npos);
    }
}

TEST(Url, ReadsTheDevelopmentServerAddress) {
    auto url = wixal::Url::parse("http://localhost:1420");
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(url.value().scheme, "http");
    EXPECT_EQ(url.value().host, "localhost");
    EXPECT_EQ(url.value().port, 1420);
    // With no path in the address, the path comes back as a single slash.
    EXPECT_EQ(url.value().path, "/");
}

TEST(Url, RefusesMalformedAddresses) {
    // Refused cases: no scheme, no host, an out-of-range port, a port with a letter, a scheme
    // starting with a digit, and a space in the host.
    for (const char* text : {"", "://x", "http://", "http://host:99999",
                             "http://host:12a", "1http://x", "http://ho st/"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(wixal::Url::parse(text).ok());
    }
}
