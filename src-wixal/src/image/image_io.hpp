#pragma once
// Encoders and file output for the jobs. Every encoder works in memory.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/rgb_image.hpp"
#include "wixal/result.hpp"

namespace vostrel {

using Bytes = std::vector<std::uint8_t>;

// Baseline JPEG, IJG quality 75.
wixal::Result<Bytes> encode_jpeg(const RgbImage& image);

enum class PngSettings {
    fast,      // batch files: fast compression
    defaults,  // preview: the encoder's defaults
};
// PNG of colour type RGB, 8 bits a sample. Fails for zero width or height.
wixal::Result<Bytes> encode_png(const RgbImage& image, PngSettings settings);

// The EXIF APP1 segment (marker included) holding DateTime in IFD0 and
// DateTimeOriginal, DateTimeDigitized in the Exif directory, little-endian.
wixal::Result<Bytes> build_exif_app1(std::string_view exif_date);
// Inserts `app1` right after the start-of-image marker.
wixal::Result<Bytes> insert_after_soi(std::span<const std::uint8_t> jpeg,
                                      std::span<const std::uint8_t> app1);

// Writes the whole file beside its final name, then renames it over any old
// file: the path holds the old file, the new one, or nothing; never a torn one.
wixal::Result<void> write_file_atomically(const std::string& path,
                                          std::span<const std::uint8_t> bytes);

// Standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace vostrel
