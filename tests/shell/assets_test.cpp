/*
 * Tests the store of embedded page files. Its mime_type picks a type from a key's last extension,
 * matched with exact letter case. Its get decompresses Brotli-stored content on request, and
 * returns nothing for unknown keys or for streams it cannot decode to the end. A local helper
 * compresses the fixture text so that each test builds its own store.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "wixal/app.hpp"

namespace {

// Compresses text with Brotli at default quality and window. The buffer is the encoder's
// worst-case bound plus 16 bytes. BrotliEncoderCompress writes the used length back into size, so
// the resize trims the vector to the real stream.
std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                      BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

}  // namespace

// Only lowercase .html, .js, .css and .svg map to a type. A dot in a folder name, no extension, or
// an uppercase extension all fall back to application/octet-stream.
TEST(Assets, MimeTypeFollowsTheExtension) {
    struct { const char* key; const char* type; } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-5ee9a6c3.js", "text/javascript"},
        {"/assets/index-cc0fa385.css", "text/css"},
        {"/vite.svg", "image/svg+xml"},
        {"/a.b/file", "application/octet-stream"},
        {"/README", "application/octet-stream"},
        {"/x.HTML", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(wixal::Assets::mime_type(c.key), c.type) << c.key;
}

TEST(Assets, DecompressesOnRequestAndRefusesWhatItCannotServeWhole) {
    // Larger than the decoder's buffer, so that the output grows in steps.
    std::string big;
    // There are 50000 comma-separated values below 10007, so the text runs to hundreds of
    // kilobytes.
    for (int i = 0; i < 50000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
    auto page = compress("<!doctype html>");
    auto bundle = compress(big);
    auto truncated = bundle;
    // Half of a valid stream leaves the decoder short of input before the stream ends, and get
    // must then give nothing rather than the partial output.
    truncated.resize(truncated.size() / 2);
    const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};

    // The garbage bytes go in as they are, never compressed.
    wixal::Assets assets({{"/index.html", page},
                          {"/assets/big.js", bundle},
                          {"/broken.js", truncated},
                          {"/garbage.css", garbage}});

    auto html = assets.get("/index.html");
    ASSERT_TRUE(html);
    EXPECT_EQ(std::string(html->begin(), html->end()), "<!doctype html>");
    auto js = assets.get("/assets/big.js");
    ASSERT_TRUE(js);
    EXPECT_EQ(std::string(js->begin(), js->end()), big);

    // Lookups are exact, so a missing leading slash, other letter case and the bare root all miss.
    EXPECT_FALSE(assets.get("/broken.js"));
    EXPECT_FALSE(assets.get("/garbage.css"));
    EXPECT_FALSE(assets.get("index.html"));  // keys start with "/"
    EXPECT_FALSE(assets.get("/INDEX.HTML"));
    EXPECT_FALSE(assets.get("/"));
}
