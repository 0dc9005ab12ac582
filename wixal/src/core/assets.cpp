/*
 * Looks up a stored file by key and returns it Brotli-decompressed, and gives a MIME type for a
 * key from its extension. get streams the stored bytes through a decoder into a 64 KiB buffer,
 * appending each filled chunk to the result. It returns nothing for an unknown key, a decoder that
 * cannot be created, or a stream that does not decode to its end. mime_type does not look at the
 * stored table at all.
 */
#include <brotli/decode.h>

#include "wixal/app.hpp"

namespace wixal {

std::optional<std::vector<std::uint8_t>> Assets::get(std::string_view key) const {
    auto it = files_.find(key);
    if (it == files_.end()) return std::nullopt;

    // Stream the decoder: the table keeps no decompressed sizes.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;

    std::vector<std::uint8_t> out;
    // The decoder advances next_in and lowers available_in on each call, so the whole input is
    // offered once and consumed over as many rounds as the output needs.
    std::size_t available_in = it->second.size();
    const std::uint8_t* next_in = it->second.data();
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        auto rc = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
        // Only the bytes before next_out were written this round; they are kept even if this round
        // fails, but a failure then drops the whole result.
        out.insert(out.end(), buffer, next_out);
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // Truncated or corrupt stream: serve nothing rather than part of a file.
        return std::nullopt;
    }
}

std::string Assets::mime_type(std::string_view key) {
    auto dot = key.rfind('.');
    auto slash = key.rfind('/');
    // A dot before the last slash belongs to a directory name: "v1.2/readme" has no extension and
    // gets the fallback type.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    auto ext = key.substr(dot + 1);
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"html", "text/html"},        {"htm", "text/html"},
        {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"css", "text/css"},          {"svg", "image/svg+xml"},
        {"json", "application/json"}, {"png", "image/png"},
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"ico", "image/vnd.microsoft.icon"}, {"woff2", "font/woff2"},
        {"woff", "font/woff"},        {"ttf", "font/ttf"},
        {"wasm", "application/wasm"}, {"txt", "text/plain"},
    };
    // Matching is case-sensitive, so "INDEX.HTML" falls through to application/octet-stream.
    for (auto [e, type] : types)
        if (e == ext) return std::string(type);
    return "application/octet-stream";
}

}  // namespace wixal
