/*
 * Turns RGB rasters into encoded bytes and puts bytes on disk. encode_jpeg and encode_png first
 * check that the raster holds exactly width * height * 3 bytes and that the sizes fit the
 * libraries' int parameters; they then call TurboJPEG or libspng and copy the result into a Bytes
 * vector. insert_after_soi splices an APP1 segment into a JPEG. write_file_atomically writes to a
 * unique temporary file beside the target and renames it over the target, so a reader never sees a
 * partly written target.
 */
#include "image/image_io.hpp"

#include <fcntl.h>
#include <spng.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>

namespace vostrel {
namespace {

wixal::Error os_error(std::string_view what, int err) {
    // Turns an errno value into text through the generic category, prefixed by what failed.
    return wixal::Error{std::string(what) + ": " + std::generic_category().message(err)};
}

// One compressor per thread: creating one costs more than encoding a small
// image. Only baseline settings are ever used on it, so no state (such as
// optimised Huffman tables) carries from one image to the next.
struct TjCompressor {
    tjhandle handle = tjInitCompress();
    ~TjCompressor() {
        if (handle != nullptr) tjDestroy(handle);
    }
};

struct TjFree {
    void operator()(unsigned char* p) const { tjFree(p); }
};

std::string unique_suffix() {
    // The process-wide counter keeps names from different threads apart, while the process id and
    // the random part keep names from separate processes apart.
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    char text[48];
    std::snprintf(text, sizeof text, "%d-%llx-%llx", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(counter.fetch_add(1)),
                  static_cast<unsigned long long>(random()));
    return text;
}

// The libraries take sizes as int, so each size must be at most INT32_MAX.
bool fits_int(std::uint32_t v) { return v <= 0x7fffffffu; }

bool raster_matches(const RgbImage& image) {
    // Multiplied in 64 bits, because 70000 x 70000 x 3 would wrap in 32 bits.
    return image.pixels.size() ==
           std::uint64_t{image.width} * std::uint64_t{image.height} * 3u;
}

}  // namespace

wixal::Result<Bytes> encode_jpeg(const RgbImage& image) {
    if (image.width == 0 || image.height == 0)
        return wixal::Error{"JPEG encoder: the image has no pixels"};
    if (!raster_matches(image))
        return wixal::Error{"JPEG encoder: the raster does not match its size"};
    // Width * 3 is the row length in bytes, and it must also fit in an int.
    if (!fits_int(image.width) || !fits_int(image.height) ||
        std::uint64_t{image.width} * 3u > 0x7fffffffu)
        return wixal::Error{"JPEG encoder: the image is too large"};

    thread_local TjCompressor compressor;
    if (compressor.handle == nullptr)
        return wixal::Error{std::string("JPEG encoder: ") + tjGetErrorStr()};

    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means the rows are packed with no padding; the call uses 4:2:0 chroma
    // subsampling at quality 75.
    const int rc = tjCompress2(compressor.handle, image.pixels.data(),
                               static_cast<int>(image.width), 0,
                               static_cast<int>(image.height), TJPF_RGB, &out, &size,
                               TJSAMP_420, 75, 0);
    // Owns the library's buffer on both paths; on success its bytes are copied out before it is
    // freed.
    std::unique_ptr<unsigned char, TjFree> owned(out);
    if (rc != 0)
        return wixal::Error{std::string("JPEG encoder: ") +
                            tjGetErrorStr2(compressor.handle)};
    return Bytes(out, out + size);
}

wixal::Result<Bytes> encode_png(const RgbImage& image, PngSettings settings) {
    if (image.width == 0 || image.height == 0)
        return wixal::Error{"PNG encoder: width and height must be above 0"};
    if (!raster_matches(image))
        return wixal::Error{"PNG encoder: the raster does not match its size"};
    if (!fits_int(image.width) || !fits_int(image.height))
        return wixal::Error{"PNG encoder: the image is too large"};

    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(
        spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    if (!ctx) return wixal::Error{"PNG encoder: out of memory"};

    auto fail = [](int rc) {
        return wixal::Error{std::string("PNG encoder: ") + spng_strerror(rc)};
    };
    // The encoder builds the whole file in memory, and spng_get_png_buffer fetches it below.
    int rc = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (rc != 0) return fail(rc);
    if (settings == PngSettings::fast) {
        // Flat synthetic images: row filters cost time and buy nothing.
        if ((rc = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING)) ||
            (rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1)))
            return fail(rc);
    }
    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = 8;
    // 8-bit truecolor matches the three bytes per pixel that the raster check required.
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    if ((rc = spng_set_ihdr(ctx.get(), &ihdr))) return fail(rc);
    if ((rc = spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(),
                                SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)))
        return fail(rc);

    std::size_t size = 0;
    int err = 0;
    // The buffer passes to the caller and is freed with free; when no error code is set,
    // SPNG_EINTERNAL names the failure.
    std::unique_ptr<void, decltype(&std::free)> png(
        spng_get_png_buffer(ctx.get(), &size, &err), &std::free);
    if (!png) return fail(err != 0 ? err : SPNG_EINTERNAL);
    const auto* p = static_cast<const std::uint8_t*>(png.get());
    return Bytes(p, p + size);
}

wixal::Result<Bytes> insert_after_soi(std::span<const std::uint8_t> jpeg,
                                      std::span<const std::uint8_t> app1) {
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return wixal::Error{"EXIF writer: not a JPEG file (no start-of-image marker)"};
    Bytes out;
    out.reserve(jpeg.size() + app1.size());
    // For example, FF D8 FF DB ... becomes FF D8, then the segment (FF E1 ...), then FF DB ....
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

wixal::Result<void> write_file_atomically(const std::string& path,
                                          std::span<const std::uint8_t> bytes) {
    if (path.empty()) return wixal::Error{"Cannot write file: empty path"};
    const auto slash = path.rfind('/');
    // "a.png" lives in ".", "/a.png" in "/", and "out/a.png" in "out"; a path ending in '/' has no
    // base name and is refused.
    const std::string dir = slash == std::string::npos ? std::string(".")
                            : slash == 0               ? std::string("/")
                                                       : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) return wixal::Error{"Cannot write file " + path + ": no file name"};

    // A hidden, unique name beside the target, so the rename stays within one
    // file system. O_EXCL never opens somebody else's file; the mode 0666 lets
    // the umask apply as it does to any new file.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The stem is shortened so a long target name still leaves room for the suffix.
        temp = (dir == "/" ? std::string("/") : dir + "/") + "." + base.substr(0, 160) + "." +
               unique_suffix() + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name clash leads to a retry, at most 100 times; any other error stops the loop at
        // once and keeps its errno.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return os_error("Cannot create a file in " + dir, errno);

    auto abandon = [&](std::string_view what, int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return os_error(what, err);
    };

    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    // write may store fewer bytes than asked, and an interrupted call is simply retried.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("Cannot write " + path, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // A failed close can mean the data never reached the file, so the temporary file is removed in
    // that case too.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return os_error("Cannot write " + path, err);
    }
    // Within one file system, rename replaces the target in a single step.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return os_error("Cannot replace " + path, err);
    }
    return {};
}

}  // namespace vostrel
