// Writes sample files for check_files.py: JPEG with the EXIF dates, PNG in
// both settings, and the raw pixels they were made from.
#include <cstdio>
#include <string>

#include "image/image_io.hpp"

int main(int argc, char** argv) {
    // Exits with 2 on wrong usage and with 1, through check, on any failed step.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    vostrel::RgbImage img{67, 41, {}};  // odd sizes: partial MCUs and rows
    img.pixels.resize(std::size_t{img.width} * img.height * 3);
    for (std::uint32_t y = 0; y < img.height; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) {
            std::uint8_t* p = &img.pixels[3 * (std::size_t{y} * img.width + x)];
            p[0] = static_cast<std::uint8_t>(x * 255 / img.width);
            p[1] = static_cast<std::uint8_t>((x * y) & 0xFF);
            // With 41 rows, y × 3 tops out at 120, so blue stays between 135 and 255.
            p[2] = static_cast<std::uint8_t>(255 - y * 3);
        }
    auto check = [](const auto& r, const char* what) {
        if (!r.ok()) {
            std::fprintf(stderr, "%s: %s\n", what, r.error().message.c_str());
            std::exit(1);
        }
    };
    const auto jpeg = vostrel::encode_jpeg(img);
    check(jpeg, "encode_jpeg");
    const auto app1 = vostrel::build_exif_app1("2023:09:24 10:30:00");
    check(app1, "build_exif_app1");
    // The EXIF APP1 segment is placed right after SOI before the file is written.
    const auto stamped = vostrel::insert_after_soi(jpeg.value(), app1.value());
    check(stamped, "insert_after_soi");
    check(vostrel::write_file_atomically(dir + "/sample.jpg", stamped.value()), "write jpg");
    for (auto [settings, name] : {std::pair{vostrel::PngSettings::fast, "fast"},
                                  {vostrel::PngSettings::defaults, "defaults"}}) {
        const auto png = vostrel::encode_png(img, settings);
        check(png, "encode_png");
        check(vostrel::write_file_atomically(dir + "/sample_" + name + ".png", png.value()),
              "write png");
    }
    // The raw pixel bytes, 67 × 41 × 3 = 8241 of them, let the checker compare the decoded files
    // with the source.
    check(vostrel::write_file_atomically(dir + "/sample_67x41.rgb", img.pixels), "write rgb");
    return 0;
}
