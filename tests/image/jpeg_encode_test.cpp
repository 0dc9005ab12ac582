// The JPEG encoder against libjpeg-turbo's own encoder at the same settings:
// decoded, both must stay as close to the source as the reference does.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <random>
#include <string>

#include "image/image_io.hpp"

namespace {

using vostrel::Bytes;
using vostrel::RgbImage;

// Fills every pixel with one RGB colour in a buffer of width × height × 3 bytes.
RgbImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    for (std::size_t i = 0; i < img.pixels.size(); i += 3) {
        img.pixels[i] = r;
        img.pixels[i + 1] = g;
        img.pixels[i + 2] = b;
    }
    return img;
}

// Blue with white bars and soft edges, like a label, placed off the 16-pixel grid.
RgbImage labelled(std::uint32_t w, std::uint32_t h) {
    // Bars are 5 rows tall, start at row 3 and repeat every 11 rows from column 5 on. They have
    // gaps where (x / 7) % 3 == 2, that is, columns 14–20, 35–41 and so on.
    RgbImage img = filled(w, h, 0, 0, 255);
    for (std::uint32_t y = 3; y < h; y += 11)
        for (std::uint32_t x = 5; x < w; ++x) {
            if ((x / 7) % 3 == 2) continue;
            for (std::uint32_t k = 0; k < 5 && y + k < h; ++k) {
                std::uint8_t* p = &img.pixels[3 * (std::size_t{y + k} * w + x)];
                // Edge rows blend halfway toward white. A blue pixel's red 0 becomes (128 × 255 +
                // 0 × 127) / 255 = 128, and its blue 255 stays 255.
                const int level = k == 0 || k == 4 ? 128 : 255;
                for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<std::uint8_t>(
                    (level * 255 + p[ch] * (255 - level)) / 255);
            }
        }
    return img;
}

RgbImage gradient(std::uint32_t w, std::uint32_t h) {
    RgbImage img = filled(w, h, 0, 0, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &img.pixels[3 * (std::size_t{y} * w + x)];
            // Red rises from left to right, green is x·y mod 256, and blue falls from top to
            // bottom. With w = 1, red is always 0.
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>((x * y) & 0xFF);
            p[2] = static_cast<std::uint8_t>(255 - y * 255 / h);
        }
    return img;
}

RgbImage noise(std::uint32_t w, std::uint32_t h) {
    RgbImage img = filled(w, h, 0, 0, 0);
    // The fixed seed 7 makes the noise the same on every run.
    std::mt19937 random(7);
    for (auto& v : img.pixels) v = static_cast<std::uint8_t>(random());
    return img;
}

std::vector<std::uint8_t> decode(const Bytes& jpeg, std::uint32_t w, std::uint32_t h) {
    tjhandle d = tjInitDecompress();
    int dw = 0, dh = 0, sub = 0, space = 0;
    // The header must report the expected size and 4:2:0 chroma subsampling. EXPECT is used rather
    // than ASSERT, so decoding still runs and the helper always returns a buffer.
    EXPECT_EQ(tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &dw, &dh, &sub, &space), 0);
    EXPECT_EQ(dw, int(w));
    EXPECT_EQ(dh, int(h));
    EXPECT_EQ(sub, TJSAMP_420);
    std::vector<std::uint8_t> out(std::size_t{w} * h * 3);
    // A pitch of 0 means rows packed at width × 3 bytes. Our output and the reference both go
    // through this same decode, so the decoder's rounding affects them alike.
    EXPECT_EQ(tjDecompress2(d, jpeg.data(), jpeg.size(), out.data(), int(w), 0, int(h), TJPF_RGB,
                            TJFLAG_ACCURATEDCT), 0)
        << tjGetErrorStr2(d);
    tjDestroy(d);
    return out;
}

Bytes reference(const RgbImage& img) {
    tjhandle c = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg-turbo at quality 75 with 4:2:0 subsampling and no flags is the yardstick.
    EXPECT_EQ(tjCompress2(c, img.pixels.data(), int(img.width), 0, int(img.height), TJPF_RGB, &out,
                          &size, TJSAMP_420, 75, 0), 0);
    Bytes bytes(out, out + size);
    tjFree(out);
    tjDestroy(c);
    return bytes;
}

struct Error {
    double mean;
    int max;
};
// Compares two buffers of equal size byte by byte. mean is the average absolute difference per
// channel value and max is the largest difference.
Error error(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    int max = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int e = std::abs(int(a[i]) - int(b[i]));
        sum += e;
        max = std::max(max, e);
    }
    return {sum / double(a.size()), max};
}

TEST(JpegEncoder, DecodesAsCloseToTheSourceAsTheReferenceEncoder) {
    const struct {
        const char* name;
        RgbImage image;
    } cases[] = {
        {"label 200x200", labelled(200, 200)},
        {"label 67x41", labelled(67, 41)},
        {"gradient 67x41", gradient(67, 41)},
        {"gradient 1x1", gradient(1, 1)},
        {"gradient 17x300", gradient(17, 300)},
        {"noise 33x20", noise(33, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ours = vostrel::encode_jpeg(c.image);
        ASSERT_TRUE(ours.ok()) << ours.error().message;
        const Error mine = error(decode(ours.value(), c.image.width, c.image.height), c.image.pixels);
        const Error theirs =
            error(decode(reference(c.image), c.image.width, c.image.height), c.image.pixels);
        // The mean may exceed the reference's by 2% plus 0.05, and the max by 3 levels. For a
        // reference mean of 2.0 and max of 10, ours may reach 2.09 and 13.
        EXPECT_LE(mine.mean, theirs.mean * 1.02 + 0.05);
        EXPECT_LE(mine.max, theirs.max + 3);
    }
}

TEST(JpegEncoder, FlatColoursDecodeLikeTheReference) {
    // Flat units take the short path: it must give what the full transform gives.
    for (auto [r, g, b] : {std::tuple{0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {12, 200, 99}})
        for (auto [w, h] : {std::pair{200u, 200u}, {1u, 1u}, {31u, 17u}}) {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) +
                         " " + std::to_string(w) + "x" + std::to_string(h));
            const RgbImage img = filled(w, h, std::uint8_t(r), std::uint8_t(g), std::uint8_t(b));
            const auto ours = vostrel::encode_jpeg(img);
            ASSERT_TRUE(ours.ok()) << ours.error().message;
            // Flat images must decode byte for byte as the reference's do, at 200×200, 1×1 and
            // 31×17.
            EXPECT_EQ(decode(ours.value(), w, h), decode(reference(img), w, h));
        }
}

TEST(JpegEncoder, RefusesDimensionsBeyondTheFormat) {
    // 70000 exceeds 65535, the largest side that the 16-bit fields of a JPEG frame header can
    // hold.
    RgbImage wide{70000, 1, std::vector<std::uint8_t>(70000 * 3)};
    const auto r = vostrel::encode_jpeg(wide);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("too large"), std::string::npos);
}

}  // namespace
