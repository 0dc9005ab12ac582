/*
 * Tests the image output helpers. The PNG and JPEG encoders must refuse empty or short pixel
 * buffers and must start their output with the format signatures. insert_after_soi splices a
 * segment in behind a JPEG's start marker. build_exif_app1 must produce an APP1 segment whose
 * little-endian TIFF record holds one date under three tags. write_file_atomically must create or
 * replace a file, leave only that file on success, and leave nothing new on failure. A small TIFF
 * reader and a temporary-folder fixture support these checks.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "image/image_io.hpp"

namespace {

using vostrel::Bytes;
using vostrel::RgbImage;

// Builds a pure blue w×h image at three bytes per pixel; a zero side gives an empty buffer.
RgbImage blue(std::uint32_t w, std::uint32_t h) {
    RgbImage img{w, h, {}};
    img.pixels.assign(std::size_t{w} * h * 3, 0);
    for (std::size_t i = 2; i < img.pixels.size(); i += 3) img.pixels[i] = 255;
    return img;
}

TEST(Encoders, RefuseImagesWithoutPixels) {
    for (auto [w, h] : {std::pair{0u, 10u}, {10u, 0u}, {0u, 0u}}) {
        const RgbImage img = blue(w, h);
        EXPECT_FALSE(vostrel::encode_png(img, vostrel::PngSettings::fast).ok()) << w << "x" << h;
        EXPECT_FALSE(vostrel::encode_png(img, vostrel::PngSettings::defaults).ok());
        EXPECT_FALSE(vostrel::encode_jpeg(img).ok());
    }
    // Popping one byte leaves 47 instead of 4 × 4 × 3 = 48, so the pixel count and the buffer size
    // disagree and both encoders must refuse.
    RgbImage torn = blue(4, 4);
    torn.pixels.pop_back();
    EXPECT_FALSE(vostrel::encode_png(torn, vostrel::PngSettings::fast).ok());
    EXPECT_FALSE(vostrel::encode_jpeg(torn).ok());
}

TEST(Encoders, ProduceFilesWithTheirSignatures) {
    const RgbImage img = blue(1, 1);
    for (auto settings : {vostrel::PngSettings::fast, vostrel::PngSettings::defaults}) {
        const auto png = vostrel::encode_png(img, settings);
        ASSERT_TRUE(png.ok()) << png.error().message;
        // The eight-byte PNG signature; std::equal compares it with the first eight output bytes
        // only.
        const Bytes sig{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        EXPECT_TRUE(std::equal(sig.begin(), sig.end(), png.value().begin()));
    }
    const auto jpeg = vostrel::encode_jpeg(img);
    ASSERT_TRUE(jpeg.ok()) << jpeg.error().message;
    ASSERT_GT(jpeg.value().size(), 4u);
    // A JPEG must start with the SOI marker FF D8 and end with the EOI marker FF D9.
    EXPECT_EQ(jpeg.value()[0], 0xFF);
    EXPECT_EQ(jpeg.value()[1], 0xD8);
    EXPECT_EQ(jpeg.value()[jpeg.value().size() - 2], 0xFF);
    EXPECT_EQ(jpeg.value()[jpeg.value().size() - 1], 0xD9);
}

TEST(InsertAfterSoi, SplicesRightAfterTheMarkerAndRefusesNonJpeg) {
    // Not a full JPEG: SOI, a DQT marker with two filler bytes, then EOI. The segment must land
    // between bytes 1 and 2, with everything else unchanged.
    const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 0xFF, 0xD9};
    const Bytes app1{0xFF, 0xE1, 0, 4, 'x', 'y'};
    const auto out = vostrel::insert_after_soi(jpeg, app1);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value(), (Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0, 4, 'x', 'y', 0xFF, 0xDB, 1, 2, 0xFF, 0xD9}));
    // An empty buffer, a lone 0xFF and a PNG signature all lack FF D8 at the start, so each must
    // be refused.
    for (const Bytes& bad : {Bytes{}, Bytes{0xFF}, Bytes{0x89, 'P', 'N', 'G'}})
        EXPECT_FALSE(vostrel::insert_after_soi(bad, app1).ok());
}

// A small TIFF reader, enough to list the directories of the record.
struct Tiff {
    const Bytes& b;
    std::size_t base;
    // Reads little-endian values at offsets counted from base, the start of the TIFF header, as
    // TIFF offsets are. at() throws on a read past the end, so a short record fails the test
    // instead of reading outside the buffer.
    unsigned u16(std::size_t o) const { return b.at(base + o) | (b.at(base + o + 1) << 8); }
    std::uint32_t u32(std::size_t o) const { return u16(o) | (std::uint32_t(u16(o + 2)) << 16); }
    struct Entry {
        unsigned type;
        std::uint32_t count, value;
    };
    // Reads the IFD at o: a 2-byte entry count, then 12-byte entries of tag, type, count and value
    // or offset, then the 4-byte offset of the next IFD, stored through next when it is given. A
    // repeated tag keeps its last entry.
    std::map<unsigned, Entry> ifd(std::size_t o, std::uint32_t* next = nullptr) const {
        std::map<unsigned, Entry> out;
        const unsigned n = u16(o);
        for (unsigned i = 0; i < n; ++i) {
            const std::size_t e = o + 2 + 12 * i;
            out[u16(e)] = {u16(e + 2), u32(e + 4), u32(e + 8)};
        }
        if (next) *next = u32(o + 2 + 12 * n);
        return out;
    }
    std::string ascii(const Entry& e) const {
        // For ASCII values longer than four bytes, value is an offset from base; count includes
        // the closing NUL.
        return std::string(b.begin() + base + e.value, b.begin() + base + e.value + e.count);
    }
};

TEST(ExifApp1, HoldsExactlyTheThreeDatesInTheirDirectoriesLittleEndian) {
    const auto app1 = vostrel::build_exif_app1("2023:09:24 10:30:00");
    ASSERT_TRUE(app1.ok()) << app1.error().message;
    const Bytes& b = app1.value();
    ASSERT_GT(b.size(), 20u);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xE1);
    // The length field is big-endian and counts its own two bytes, so it equals the total size
    // minus the two marker bytes.
    EXPECT_EQ(std::size_t(b[2] << 8 | b[3]), b.size() - 2);  // big-endian, counts itself
    EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 10), std::string("Exif\0\0", 6));
    // The TIFF header starts at byte 10, after the marker (2 bytes), the length (2) and "Exif\0\0"
    // (6).
    const Tiff t{b, 10};
    EXPECT_EQ(b[10], 'I');
    EXPECT_EQ(b[11], 'I');
    // "II" marks little-endian order. 42 is the TIFF magic number, and 8 is the offset of IFD0,
    // straight after the 8-byte header.
    EXPECT_EQ(t.u16(2), 42u);
    EXPECT_EQ(t.u32(4), 8u);

    // Starts at a nonzero value so that the check proves ifd() stored the 0.
    std::uint32_t next = 1;
    const auto ifd0 = t.ifd(8, &next);
    EXPECT_EQ(next, 0u);  // no IFD1
    ASSERT_EQ(ifd0.size(), 2u);
    ASSERT_TRUE(ifd0.count(0x0132));
    ASSERT_TRUE(ifd0.count(0x8769));
    // Tag 0x8769 points to the Exif IFD; its value is that IFD's offset from base.
    const auto exif = t.ifd(ifd0.at(0x8769).value);
    ASSERT_EQ(exif.size(), 2u);
    // Tag 0x0132 in IFD0 and tags 0x9003 and 0x9004 in the Exif IFD each hold the 19-character
    // date plus one NUL, 20 bytes in all.
    for (auto [dir, tag] : {std::pair{&ifd0, 0x0132u}, {&exif, 0x9003u}, {&exif, 0x9004u}}) {
        const auto& e = dir->at(tag);
        EXPECT_EQ(e.type, 2u) << std::hex << tag;  // ASCII
        EXPECT_EQ(e.count, 20u) << std::hex << tag;
        EXPECT_EQ(t.ascii(e), std::string("2023:09:24 10:30:00\0", 20)) << std::hex << tag;
    }
}

TEST(ExifApp1, LongerYearsKeepOneClosingZero) {
    const auto app1 = vostrel::build_exif_app1("+10000:01:01 00:00:00");
    ASSERT_TRUE(app1.ok());
    const Tiff t{app1.value(), 10};
    const auto ifd0 = t.ifd(8);
    // 21 characters plus one NUL give 22, so the count follows the length of the text.
    EXPECT_EQ(ifd0.at(0x0132).count, 22u);
    EXPECT_EQ(t.ascii(ifd0.at(0x0132)), std::string("+10000:01:01 00:00:00\0", 22));
}

// Gives each test a fresh folder under /tmp from mkdtemp. TearDown removes each entry: it tries
// unlink and falls back to rmdir for the one-level folder a test makes, then removes the folder
// itself.
class AtomicWrite : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vostrel-write-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        for (const auto& name : entries()) {
            const std::string p = dir_ + "/" + name;
            if (::unlink(p.c_str()) != 0) ::rmdir(p.c_str());
        }
        ::rmdir(dir_.c_str());
    }
    // Lists the names other than "." and "..", sorted so that tests can compare them with a sorted
    // vector.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    out.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file as bytes; a missing file gives an empty string.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string dir_;
};

TEST_F(AtomicWrite, CreatesAndReplacesWithoutLeavingTemporaries) {
    const std::string path = dir_ + "/img_1.jpg";
    const Bytes first{'a', 'b', 'c', 'd', 'e'}, second{'x'};
    ASSERT_TRUE(vostrel::write_file_atomically(path, first).ok());
    EXPECT_EQ(read(path), "abcde");
    const auto r = vostrel::write_file_atomically(path, second);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(read(path), "x");
    EXPECT_EQ(entries(), std::vector<std::string>{"img_1.jpg"});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // umask can only be read by setting it, so it is set and then restored at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);  // as a plain create would make it
}

// A name at the 255-byte limit must still be written and must be the only entry afterwards.
TEST_F(AtomicWrite, LongestFileNamesStillWork) {
    const std::string name(255, 'n');  // NAME_MAX
    const Bytes bytes{1};
    ASSERT_TRUE(vostrel::write_file_atomically(dir_ + "/" + name, bytes).ok());
    EXPECT_EQ(entries(), std::vector<std::string>{name});
}

TEST_F(AtomicWrite, FailuresReportTheOsErrorAndLeaveNothingBehind) {
    const Bytes bytes{1, 2, 3};
    // Missing folder.
    auto r = vostrel::write_file_atomically(dir_ + "/missing/img_1.png", bytes);
    ASSERT_FALSE(r.ok());
    // The message must include the system's text for a missing path.
    EXPECT_NE(r.error().message.find("No such file or directory"), std::string::npos)
        << r.error().message;
    // The target is a folder: the temporary is written, the rename fails.
    ASSERT_EQ(::mkdir((dir_ + "/img_2.png").c_str(), 0755), 0);
    r = vostrel::write_file_atomically(dir_ + "/img_2.png", bytes);
    ASSERT_FALSE(r.ok());
    // Renaming a file onto a folder fails; the message is checked only for the word "directory".
    EXPECT_NE(r.error().message.find("directory"), std::string::npos) << r.error().message;
    // A file where a folder should be.
    ASSERT_TRUE(vostrel::write_file_atomically(dir_ + "/plain", bytes).ok());
    // A path that passes through a regular file cannot be created.
    r = vostrel::write_file_atomically(dir_ + "/plain/img_3.png", bytes);
    ASSERT_FALSE(r.ok());
    // Only the folder and the file the test made remain, so none of the three failures left a
    // temporary behind.
    EXPECT_EQ(entries(), (std::vector<std::string>{"img_2.png", "plain"}));
}

}  // namespace
