/*
 * Compares the asset table compiled into the program with the build-output folder it came from.
 * Every regular file there must appear under a key made of a slash plus its relative path,
 * decompress to the file's exact bytes, and no extra keys may exist. The test also checks the
 * types picked for the embedded files and the expected mix of one document, script and stylesheet
 * and two images. It is skipped when the folder is absent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "vostrel_page.hpp"
#include "wixal/app.hpp"

namespace fs = std::filesystem;

namespace {

// Reads a whole file as raw bytes; binary mode leaves line endings untouched so the comparison is
// exact.
std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// The table built into the program against the folder it was built from.
TEST(EmbeddedPage, EveryFileOfTheBuildOutputIsEmbeddedWhole) {
    const fs::path dist = vostrel::embedded_page_dir;
    if (!fs::is_directory(dist)) GTEST_SKIP() << dist << " was not built";
    wixal::Assets assets(vostrel::embedded_page_files());

    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        std::string key = "/";
        // generic_string uses forward slashes, so assets/index.js becomes the key
        // /assets/index.js.
        key += fs::relative(entry.path(), dist).generic_string();
        on_disk.insert(key);
        SCOPED_TRACE(key);
        auto stored = assets.files().find(key);
        ASSERT_NE(stored, assets.files().end()) << "not embedded";
        auto content = assets.get(key);
        ASSERT_TRUE(content);
        EXPECT_TRUE(*content == read_file(entry.path())) << "differs from the file";
        // A stored size above the decompressed size plus 16 bytes suggests the file went in
        // without compression.
        EXPECT_LE(stored->second.size(), content->size() + 16) << "stored uncompressed?";
    }
    std::set<std::string> embedded;
    for (const auto& [key, bytes] : assets.files()) embedded.insert(key);
    EXPECT_EQ(embedded, on_disk);

    ASSERT_TRUE(assets.contains("/index.html"));
    EXPECT_EQ(wixal::Assets::mime_type("/index.html"), "text/html");
    for (const auto& key : embedded) {
        auto ext = fs::path(key).extension().string();
        // Extensions with no fixed expectation here, such as .html, are checked above through
        // /index.html alone.
        const char* expected = ext == ".js"    ? "text/javascript"
                               : ext == ".css" ? "text/css"
                               : ext == ".svg" ? "image/svg+xml"
                                               : nullptr;
        if (expected) {
            EXPECT_EQ(wixal::Assets::mime_type(key), expected) << key;
        }
    }

    // The document, the script bundle, the stylesheet and the page's two images.
    std::map<std::string, int> kinds;
    for (const auto& key : embedded) ++kinds[fs::path(key).extension().string()];
    EXPECT_EQ(kinds, (std::map<std::string, int>{{".css", 1}, {".html", 1}, {".js", 1}, {".svg", 2}}));
    for (const char* key : {"/vostrel.svg", "/test-image.svg"}) {
        EXPECT_TRUE(assets.contains(key)) << key;
        EXPECT_EQ(wixal::Assets::mime_type(key), "image/svg+xml") << key;
    }
}
