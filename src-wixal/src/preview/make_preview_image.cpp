/*
 * Builds the preview from the form's text arguments. It parses height, width and the start date,
 * renders with that date shown as YYYY/MM/DD hh:mm:ss, and encodes the raster as a PNG in a Base64
 * data URL. Each failure is printed to stderr and becomes an empty optional.
 */
#include "preview/make_preview_image.hpp"

#include <cstdio>
#include <string_view>

#include "arguments/parse_integer.hpp"
#include "image/date_time.hpp"
#include "image/image_io.hpp"
#include "renderer/render_test_image.hpp"

namespace vostrel {

namespace {

// Prints "message: detail", using %.*s with explicit lengths because a string_view need not end in
// a null. It returns nullopt, so a caller can write return fail(...) from a function returning an
// optional.
std::nullopt_t fail(std::string_view message, std::string_view detail) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(detail.size()), detail.data());
    return std::nullopt;
}

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

wixal::Result<std::string> encode_png_data_url(const RgbImage& image) {
    auto png = encode_png(image, PngSettings::defaults);
    if (!png) return png.error();
    return "data:image/png;base64," + base64_encode(png.value());
}

std::optional<std::string> make_preview_image(CreatePreImageArgs args) {
    const auto height = parse_u32(args.image_height);
    // Height is checked before width, so when both are bad only the height is reported.
    if (!height) return fail("Failed to parse image_height", in_quotes(args.image_height));
    const auto width = parse_u32(args.image_width);
    if (!width) return fail("Failed to parse image_width", in_quotes(args.image_width));
    const auto start = NaiveDateTime::parse(args.image_exif);
    if (!start) return fail("Failed to parse date time", in_quotes(args.image_exif));
    const std::string display_date = start->format("%Y/%m/%d %H:%M:%S");

    auto rendered = render_test_image(*width, *height, args.image_format, args.image_num,
                                      args.image_string, display_date, 1);
    // The renderer's error text is printed as it stands, with no prefix.
    if (!rendered) {
        std::fprintf(stderr, "%s\n", rendered.error().message.c_str());
        return std::nullopt;
    }
    auto url = encode_png_data_url(rendered.value().image);
    if (!url) return fail("Failed to convert image to data URL", url.error().message);
    return std::move(url).value();
}

}  // namespace vostrel
