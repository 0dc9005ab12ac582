// Baseline JPEG, IJG quality 75, 4:2:0. The coefficients are made here and
// libjpeg writes the file from them (headers, standard Huffman tables). A test
// image is mostly one flat colour, and a flat 16x16 unit needs no colour
// conversion or DCT at all: its six blocks hold only a DC value.
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>
#include <numbers>

#include "image/image_io.hpp"

namespace vostrel {
namespace {

constexpr int kQuality = 75;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr c) {
    auto* e = reinterpret_cast<ErrorManager*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

void on_output(j_common_ptr) {}  // warnings stay quiet; errors come back as results

// Writes straight into the result, doubling it as it fills.
struct Destination {
    jpeg_destination_mgr pub;
    Bytes* out;
};

void dest_init(j_compress_ptr c) {
    auto* d = reinterpret_cast<Destination*>(c->dest);
    d->pub.next_output_byte = d->out->data();
    d->pub.free_in_buffer = d->out->size();
}

boolean dest_grow(j_compress_ptr c) {
    auto* d = reinterpret_cast<Destination*>(c->dest);
    const std::size_t used = d->out->size();
    bool grown = true;
    try {
        d->out->resize(used * 2);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) ERREXIT(c, JERR_OUT_OF_MEMORY);
    d->pub.next_output_byte = d->out->data() + used;
    d->pub.free_in_buffer = d->out->size() - used;
    return TRUE;
}

void dest_term(j_compress_ptr c) {
    auto* d = reinterpret_cast<Destination*>(c->dest);
    d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

// libjpeg's own fixed-point RGB to YCbCr, so the colours match its encoder's.
struct Ycc {
    int y, cb, cr;
};
inline Ycc to_ycc(const std::uint8_t* p) {
    const int r = p[0], g = p[1], b = p[2];
    return {(19595 * r + 38470 * g + 7471 * b + 32768) >> 16,
            (-11059 * r - 21709 * g + 32768 * b + (128 << 16) + 32767) >> 16,
            (32768 * r - 27439 * g - 5329 * b + (128 << 16) + 32767) >> 16};
}

// AAN's transform yields each coefficient times 8 a(u) a(v).
struct AanScale {
    float s[64];
    AanScale() {
        auto a = [](int k) {
            return k == 0 ? 1.0 : std::cos(k * std::numbers::pi / 16.0) * std::sqrt(2.0);
        };
        for (int i = 0; i < 64; ++i) s[i] = static_cast<float>(8.0 * a(i / 8) * a(i % 8));
    }
};
const AanScale kAan;

// 1 / (quantiser * 8 a(u) a(v)), natural order.
struct Divisors {
    float d[64];
    explicit Divisors(const JQUANT_TBL& q) {
        for (int i = 0; i < 64; ++i) d[i] = 1.0f / (static_cast<float>(q.quantval[i]) * kAan.s[i]);
    }
};

inline JCOEF round_to_coef(float v) {
    return static_cast<JCOEF>(v >= 0 ? static_cast<int>(v + 0.5f) : -static_cast<int>(0.5f - v));
}

// One pass of the AAN 8-point DCT over 8 lanes at once: in[k][lane] gives
// out[frequency][lane]. Every step works on whole rows of 8, so it vectorises.
using Rows = float[8][8];
[[gnu::always_inline]] inline void aan_pass(const Rows& in, Rows& out) {
    for (int l = 0; l < 8; ++l) {
        const float t0 = in[0][l] + in[7][l], t7 = in[0][l] - in[7][l];
        const float t1 = in[1][l] + in[6][l], t6 = in[1][l] - in[6][l];
        const float t2 = in[2][l] + in[5][l], t5 = in[2][l] - in[5][l];
        const float t3 = in[3][l] + in[4][l], t4 = in[3][l] - in[4][l];
        const float e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
        out[0][l] = e10 + e11;
        out[4][l] = e10 - e11;
        const float z1 = (e12 + e13) * 0.707106781f;
        out[2][l] = e13 + z1;
        out[6][l] = e13 - z1;
        const float o10 = t4 + t5, o11 = t5 + t6, o12 = t6 + t7;
        const float z5 = (o10 - o12) * 0.382683433f;
        const float z2 = 0.541196100f * o10 + z5;
        const float z4 = 1.306562965f * o12 + z5;
        const float z3 = o11 * 0.707106781f;
        const float z11 = t7 + z3, z13 = t7 - z3;
        out[5][l] = z13 + z2;
        out[3][l] = z13 - z2;
        out[1][l] = z11 + z4;
        out[7][l] = z11 - z4;
    }
}

// Forward DCT of 8x8 level-shifted samples given column by column (t[x][y]),
// quantised with rounding.
__attribute__((target_clones("avx2", "default")))
void dct_block(const Rows& t, const Divisors& q, JCOEF* out) {
    Rows rows, turned, cols;
    aan_pass(t, rows);  // rows[u][y]
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) turned[y][u] = rows[u][y];
    aan_pass(turned, cols);  // cols[v][u]
    for (int i = 0; i < 64; ++i) out[i] = round_to_coef(cols[i / 8][i % 8] * q.d[i]);
}

JCOEF flat_dc(int level, const Divisors& q) {
    return round_to_coef(64.0f * static_cast<float>(level - 128) * q.d[0]);
}

// A block of one level needs only its DC; otherwise the full transform.
void transform(const Rows& s, const Divisors& q, JCOEF* out) {
    const float first = s[0][0];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (s[y][x] != first) return dct_block(s, q, out);
    out[0] = flat_dc(static_cast<int>(first) + 128, q);
}

// Whether every pixel of the unit's part inside the image equals its first;
// the padding beyond the edges repeats edge pixels, so that decides the unit.
bool unit_is_flat(const RgbImage& im, std::uint32_t x0, std::uint32_t y0, std::uint32_t cols,
                  std::uint32_t rows) {
    const std::uint8_t* first = im.pixels.data() + 3 * (std::size_t{y0} * im.width + x0);
    std::uint8_t pattern[16 * 3];
    for (int i = 0; i < 16; ++i) std::memcpy(pattern + 3 * i, first, 3);
    const std::size_t stride = 3 * std::size_t{im.width};
    if (cols == 16) {  // a whole unit: the compiler inlines compares of a fixed size
        for (std::uint32_t y = 0; y < rows; ++y)
            if (std::memcmp(first + y * stride, pattern, sizeof pattern) != 0) return false;
        return true;
    }
    for (std::uint32_t y = 0; y < rows; ++y)
        if (std::memcmp(first + y * stride, pattern, 3 * cols) != 0) return false;
    return true;
}

__attribute__((target_clones("avx2", "default")))
void convert_unit(const std::uint8_t (&rgb)[16][16 * 3], int (&ys)[16][16], int (&cbs)[16][16],
                  int (&crs)[16][16]) {
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int r = rgb[y][3 * x], g = rgb[y][3 * x + 1], b = rgb[y][3 * x + 2];
            ys[y][x] = (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
            cbs[y][x] = (-11059 * r - 21709 * g + 32768 * b + (128 << 16) + 32767) >> 16;
            crs[y][x] = (32768 * r - 27439 * g - 5329 * b + (128 << 16) + 32767) >> 16;
        }
}

struct Planes {
    JBLOCKROW y[2];  // the unit's two luma block rows
    JBLOCKROW cb, cr;
};

void encode_unit(const RgbImage& im, std::uint32_t mx, std::uint32_t my, const Planes& p,
                 const Divisors& luma, const Divisors& chroma) {
    const std::uint32_t x0 = mx * 16, y0 = my * 16;
    const std::uint32_t cols = std::min<std::uint32_t>(16, im.width - x0);
    const std::uint32_t rows = std::min<std::uint32_t>(16, im.height - y0);
    if (unit_is_flat(im, x0, y0, cols, rows)) {
        const Ycc c = to_ycc(im.pixels.data() + 3 * (std::size_t{y0} * im.width + x0));
        const JCOEF dc = flat_dc(c.y, luma);
        for (int by = 0; by < 2; ++by)
            for (int bx = 0; bx < 2; ++bx) p.y[by][2 * mx + bx][0] = dc;
        p.cb[mx][0] = flat_dc(c.cb, chroma);
        p.cr[mx][0] = flat_dc(c.cr, chroma);
        return;
    }
    // The unit with its edges repeated past the image, then its three planes.
    std::uint8_t rgb[16][16 * 3];
    for (std::uint32_t y = 0; y < 16; ++y) {
        const std::uint8_t* line =
            im.pixels.data() + 3 * (std::size_t{y0 + std::min(y, rows - 1)} * im.width + x0);
        std::memcpy(rgb[y], line, 3 * cols);
        for (std::uint32_t x = cols; x < 16; ++x) std::memcpy(rgb[y] + 3 * x, line + 3 * (cols - 1), 3);
    }
    int ys[16][16], cbs[16][16], crs[16][16];
    convert_unit(rgb, ys, cbs, crs);
    Rows s;  // s[x][y]
    for (int by = 0; by < 2; ++by)
        for (int bx = 0; bx < 2; ++bx) {
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s[x][y] = static_cast<float>(ys[by * 8 + y][bx * 8 + x] - 128);
            transform(s, luma, p.y[by][2 * mx + bx]);
        }
    // 2x2 averages with libjpeg's alternating bias, against drift to one side.
    for (auto [plane, out] : {std::pair{&cbs, p.cb[mx]}, std::pair{&crs, p.cr[mx]}}) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const int sum = (*plane)[2 * y][2 * x] + (*plane)[2 * y][2 * x + 1] +
                                (*plane)[2 * y + 1][2 * x] + (*plane)[2 * y + 1][2 * x + 1];
                s[x][y] = static_cast<float>(((sum + 1 + (x & 1)) >> 2) - 128);
            }
        transform(s, chroma, out);
    }
}

struct Job {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    Destination dest{};
    bool created = false;
    Job() = default;
    Job(const Job&) = delete;
    ~Job() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

// Plain C state only between setjmp and any longjmp back to it.
bool compress(Job& job, const RgbImage& im) {
    jpeg_compress_struct& c = job.cinfo;
    c.image_width = im.width;
    c.image_height = im.height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);  // YCbCr, luma 2x2 against chroma 1x1: 4:2:0
    jpeg_set_quality(&c, kQuality, TRUE);

    const JDIMENSION units_x = (im.width + 15) / 16, units_y = (im.height + 15) / 16;
    jvirt_barray_ptr arrays[3];
    for (int ci = 0; ci < 3; ++ci) {
        const JDIMENSION n = ci == 0 ? 2 : 1;
        arrays[ci] = (*c.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c),
                                                    JPOOL_IMAGE, TRUE, units_x * n,
                                                    units_y * n, n);
    }
    jpeg_write_coefficients(&c, arrays);  // also makes the arrays

    const Divisors luma(*c.quant_tbl_ptrs[c.comp_info[0].quant_tbl_no]);
    const Divisors chroma(*c.quant_tbl_ptrs[c.comp_info[1].quant_tbl_no]);
    for (JDIMENSION my = 0; my < units_y; ++my) {
        auto access = [&](int ci, JDIMENSION row, JDIMENSION n) {
            return (*c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c), arrays[ci],
                                                row, n, TRUE);
        };
        const JBLOCKARRAY y = access(0, 2 * my, 2);
        const Planes planes{{y[0], y[1]}, access(1, my, 1)[0], access(2, my, 1)[0]};
        for (JDIMENSION mx = 0; mx < units_x; ++mx)
            encode_unit(im, mx, my, planes, luma, chroma);
    }
    jpeg_finish_compress(&c);
    return true;
}

}  // namespace

wixal::Result<Bytes> encode_jpeg(const RgbImage& image) {
    if (image.width == 0 || image.height == 0)
        return wixal::Error{"JPEG encoder: the image has no pixels"};
    if (image.pixels.size() != std::uint64_t{image.width} * std::uint64_t{image.height} * 3u)
        return wixal::Error{"JPEG encoder: the raster does not match its size"};
    if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
        return wixal::Error{"JPEG encoder: the image is too large"};

    Bytes out(std::size_t{16} * 1024);
    // One compressor per thread, as setting one up costs more than a small
    // image; every image sets all its parameters anew, so nothing carries over.
    thread_local Job job;
    job.dest.out = &out;
    if (setjmp(job.err.jump) != 0) {
        if (job.created) jpeg_abort_compress(&job.cinfo);
        return wixal::Error{std::string("JPEG encoder: ") + job.err.message};
    }
    if (!job.created) {
        job.cinfo.err = jpeg_std_error(&job.err.pub);
        job.err.pub.error_exit = &on_error;
        job.err.pub.output_message = &on_output;
        jpeg_create_compress(&job.cinfo);
        job.created = true;
        job.dest.pub.init_destination = &dest_init;
        job.dest.pub.empty_output_buffer = &dest_grow;
        job.dest.pub.term_destination = &dest_term;
        job.cinfo.dest = &job.dest.pub;
    }
    compress(job, image);
    return out;
}

}  // namespace vostrel
