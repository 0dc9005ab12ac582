// Cost of one test image, by stage and for the whole pipeline, against the
// same job written with Pillow (bench/pillow_peer.py), run interleaved; and,
// with --baseline, against the pipeline of another build of this benchmark.
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "image/date_time.hpp"
#include "image/image_io.hpp"
#include "image/tune_allocator.hpp"
#include "renderer/embedded_font.hpp"
#include "renderer/glyph_raster.hpp"
#include "renderer/render_detail.hpp"
#include "renderer/render_test_image.hpp"

// The process environment, passed to posix_spawn in run_capture.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using vostrel::glyph::OverlapMode;

// make_image takes the JPEG path only for a format of exactly "jpg"; any other format is written
// as PNG.
struct Config {
    std::uint32_t width, height;
    const char* format;
};

// An empty baseline means no build comparison, and main runs the benchmark itself.
struct Options {
    int images = 40;        // per config and round, pipeline and peer
    int rounds = 5;
    int stage_images = 60;  // per config, stage by stage
    bool peer = true;
    bool tune = true;
    std::string baseline;  // another build's vostrel_bench, for before/after ratios
};

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every failure in this file ends here: a message prefixed with the program name, and exit status
// 1.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "vostrel_bench: %s\n", what.c_str());
    std::exit(1);
}

// Unwraps a wixal::Result, moving its value out, or dies with the label and the error message.
template <class T>
T take(wixal::Result<T> r, const char* what) {
    if (!r.ok()) die(std::string(what) + ": " + r.error().message);
    return std::move(r).value();
}

// Unlinks every entry of dir whose name does not start with '.', which also skips "." and ".."; it
// does not recurse, and does nothing if dir cannot be opened.
void empty_dir(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ::unlink((dir + "/" + e->d_name).c_str());
        ::closedir(d);
    }
}

// One image as the batch job makes it: date, drawing, encoding, EXIF, one write.
void make_image(const Config& c, const std::string& dir, int index, const std::string& count,
                const vostrel::NaiveDateTime& start) {
    // Image 1 is at the start and each later image one hour on; the offset is worked in 64 bits,
    // so index 3 gives 7200 s, that is 11:30:00.
    const auto when = take(start.add_seconds(std::int64_t{index - 1} * 3600), "date");
    const std::string display = when.format("%Y/%m/%d %H:%M:%S");
    auto drawn = take(vostrel::render_test_image(c.width, c.height, c.format, count, "",
                                                 display, index),
                      "render");
    const std::string path = dir + "/" + drawn.file_name;
    // JPEG: encode, build the EXIF APP1 segment from the colon-form date, splice it in after the
    // SOI marker, then one atomic write. PNG: fast settings and no EXIF.
    if (std::strcmp(c.format, "jpg") == 0) {
        const auto jpeg = take(vostrel::encode_jpeg(drawn.image), "encode_jpeg");
        const auto app1 = take(vostrel::build_exif_app1(when.format("%Y:%m:%d %H:%M:%S")), "exif");
        const auto file = take(vostrel::insert_after_soi(jpeg, app1), "splice");
        if (auto r = vostrel::write_file_atomically(path, file); !r) die(r.error().message);
    } else {
        const auto png = take(vostrel::encode_png(drawn.image, vostrel::PngSettings::fast), "png");
        if (auto r = vostrel::write_file_atomically(path, png); !r) die(r.error().message);
    }
}

// Each image is timed alone, write included, and every image carries the run's total count; the
// folder is emptied afterwards so the next run starts clean.
std::vector<double> run_pipeline(const Config& c, const std::string& dir, int images) {
    const auto start = *vostrel::NaiveDateTime::parse("2023-09-24 09:30:00");
    const std::string count = std::to_string(images);
    std::vector<double> times;
    for (int i = 1; i <= images; ++i) {
        const auto t0 = Clock::now();
        make_image(c, dir, i, count, start);
        times.push_back(ms_since(t0));
    }
    empty_dir(dir);
    return times;
}

// Runs a program to its end and returns what it printed; dies when it fails.
std::string run_capture(std::vector<std::string> args, const char* what) {
    std::vector<char*> argv;
    // The pointers point into args, which lives until the function returns, so argv stays valid
    // through the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe(fds) != 0) die("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) die(std::string("cannot start ") + what + ": " + std::strerror(rc));
    std::string out;
    char buf[4096];
    for (ssize_t k; (k = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(k));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that was killed or exits nonzero ends the benchmark.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(std::string(what) + " failed");
    return out;
}

std::vector<double> run_peer(const Config& c, const std::string& dir, int images) {
    const std::string w = std::to_string(c.width), h = std::to_string(c.height),
                      n = std::to_string(images);
    const std::string out =
        run_capture({"/usr/bin/python3", VOSTREL_PEER_SCRIPT, "--font", VOSTREL_FONT_PATH, "--width",
                     w, "--height", h, "--format", c.format, "--count", n, "--out", dir},
                    "the Pillow peer");
    std::vector<double> times;
    const auto open = out.find('['), close = out.find(']');
    if (open == std::string::npos || close == std::string::npos) die("peer output: " + out);
    const char* p = out.c_str() + open + 1;
    const char* end = out.c_str() + close;
    while (p < end) {
        char* next = nullptr;
        const double v = std::strtod(p, &next);
        // Stops when strtod reads no number, and so at any text other than numbers, commas and
        // spaces.
        if (next == p) break;
        times.push_back(v * 1000.0);
        p = next;
        while (p < end && (*p == ',' || *p == ' ')) ++p;
    }
    if (int(times.size()) != images) die("peer output: " + out);
    empty_dir(dir);
    return times;
}

// Stage by stage, each stage timed over its own calls.
void report_stages(const Config& c, const std::string& dir, int images) {
    // One entry an image in each vector, except exif, which only JPEG images fill.
    std::vector<double> fill, open, render, render_cleared, encode, exif, write;
    const std::string date = "2023/09/24 12:00:00";
    std::size_t changed = 0;
    for (int i = 1; i <= images; ++i) {
        auto t0 = Clock::now();
        {
            // Inner blocks free the raster and the face after their times are taken, so freeing
            // them is not counted in the next stage.
            auto img = take(vostrel::new_raster(c.width, c.height), "raster");
            vostrel::detail::fill_blue(img.pixels.data(), img.pixels.size());
            fill.push_back(ms_since(t0));
        }
        t0 = Clock::now();
        {
            auto face = take(vostrel::glyph::Face::open(vostrel::embedded_font()), "font");
            open.push_back(ms_since(t0));
        }
        t0 = Clock::now();
        auto drawn = take(vostrel::render_test_image(c.width, c.height, c.format, "100", "", date, i),
                          "render");
        render.push_back(ms_since(t0));
        t0 = Clock::now();
        auto cleared = take(vostrel::detail::render_test_image_with(OverlapMode::clear_always,
                                                                    vostrel::embedded_font(), c.width,
                                                                    c.height, c.format, "100", date, i),
                            "render");
        render_cleared.push_back(ms_since(t0));
        // Only the first image is compared: the number of 3-byte pixels in which the default
        // render differs from the clear_always render.
        if (i == 1)
            for (std::size_t k = 0; k < drawn.image.pixels.size(); k += 3)
                changed += std::memcmp(&drawn.image.pixels[k], &cleared.image.pixels[k], 3) != 0;

        const bool jpg = std::strcmp(c.format, "jpg") == 0;
        t0 = Clock::now();
        // The encoded bytes are timed apart from the EXIF splice, which replaces them for JPEG
        // before the write.
        auto bytes = take(jpg ? vostrel::encode_jpeg(drawn.image)
                              : vostrel::encode_png(drawn.image, vostrel::PngSettings::fast),
                          "encode");
        encode.push_back(ms_since(t0));
        if (jpg) {
            t0 = Clock::now();
            const auto app1 = take(vostrel::build_exif_app1("2023:09:24 12:00:00"), "exif");
            bytes = take(vostrel::insert_after_soi(bytes, app1), "splice");
            exif.push_back(ms_since(t0));
        }
        t0 = Clock::now();
        if (auto r = vostrel::write_file_atomically(dir + "/" + drawn.file_name, bytes); !r)
            die(r.error().message);
        write.push_back(ms_since(t0));
    }
    empty_dir(dir);
    // Derived: the label is what the renderer spends beyond its fill and font open.
    const double label = std::max(0.0, median(render) - median(fill) - median(open));
    std::printf("%4ux%-4u %-3s | fill %7.3f | font open %6.3f | label %7.3f | encode %7.3f | "
                "EXIF %6.4f | write %6.3f | render %7.3f (flag cleared: %7.3f, %zu pixels differ)\n",
                c.width, c.height, c.format, median(fill), median(open), label, median(encode),
                exif.empty() ? 0.0 : median(exif), median(write), median(render),
                median(render_cleared), changed);
}

// run_build expects a child's lines in exactly this order; kConfigCount must equal the number of
// entries.
const Config kConfigs[] = {{200, 200, "jpg"}, {200, 200, "png"}, {1920, 1080, "jpg"}, {1920, 1080, "png"}};
constexpr int kConfigCount = 4;

// Matches the start of the lines that report_stages and main print, so run_build can check them:
// 200x200 jpg gives " 200x200  jpg".
std::string config_label(const Config& c) {
    char label[32];
    std::snprintf(label, sizeof label, "%4ux%-4u %-3s", c.width, c.height, c.format);
    return label;
}

// One run of a build of this benchmark, as a child process without the peer:
// per config, the median of its render stage and of its whole pipeline.
struct BuildFigures {
    // Per config in kConfigs order: the median render stage and the median whole-pipeline time, in
    // ms per image.
    double render[kConfigCount];
    double pipeline[kConfigCount];
};

// The child runs one round without the peer, with the same image counts, and inherits --no-tune.
BuildFigures run_build(const std::string& program, const Options& o) {
    std::vector<std::string> args{program, "--no-peer", "--rounds", "1", "--images",
                                  std::to_string(o.images), "--stage-images",
                                  std::to_string(o.stage_images)};
    if (!o.tune) args.push_back("--no-tune");
    const std::string out = run_capture(args, program.c_str());
    BuildFigures figures{};
    int stages = 0, pipelines = 0;
    bool in_pipeline = false;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The "Whole pipeline" heading divides the output: before it, the "| render " figure of
        // each stage line; after it, the "| vostrel " figure of each pipeline line.
        if (line.starts_with("Whole pipeline")) in_pipeline = true;
        const char* key = in_pipeline ? "| vostrel " : "| render ";
        int& n = in_pipeline ? pipelines : stages;
        const auto at = line.find(key);
        // Matching lines beyond the four of a section are ignored.
        if (at == std::string::npos || n == kConfigCount) continue;
        if (!line.starts_with(config_label(kConfigs[n]))) die("unexpected line from " + program + ": " + line);
        (in_pipeline ? figures.pipeline : figures.render)[n++] =
            std::strtod(line.c_str() + at + std::strlen(key), nullptr);
    }
    // Anything other than exactly four figures in each section ends the program.
    if (stages != kConfigCount || pipelines != kConfigCount)
        die("unexpected output from " + program + ":\n" + out);
    return figures;
}

// This build against another, each run as a child process in turn, the one
// that goes first changing every round.
void compare_builds(const Options& o) {
    char self[4096];
    // readlink writes no terminator, so one byte is kept free for the one set below.
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) die("cannot find this program");
    self[len] = '\0';
    std::vector<double> render[2][kConfigCount], pipeline[2][kConfigCount];
    for (int r = 0; r < o.rounds; ++r)
        for (int turn = 0; turn < 2; ++turn) {
            // Round 0 runs this build then the baseline, round 1 the baseline then this build, and
            // so on.
            const int side = (r + turn) % 2;  // 0: this build, 1: the baseline
            const BuildFigures f = run_build(side == 0 ? std::string(self) : o.baseline, o);
            for (int k = 0; k < kConfigCount; ++k) {
                render[side][k].push_back(f.render[k]);
                pipeline[side][k].push_back(f.pipeline[k]);
            }
        }
    std::printf("This build against %s: median over %d rounds of each run's median ms per image\n"
                "(%d stage images, %d pipeline images a run); ratio = baseline / this build:\n",
                o.baseline.c_str(), o.rounds, o.stage_images, o.images);
    for (int k = 0; k < kConfigCount; ++k) {
        const double r0 = median(render[0][k]), r1 = median(render[1][k]);
        const double p0 = median(pipeline[0][k]), p1 = median(pipeline[1][k]);
        // The ratio is baseline over this build, so above 1 means this build is faster: 6.0
        // against 5.0 gives 1.200x.
        std::printf("%s | render %7.3f against %7.3f, ratio %5.3fx | pipeline %8.3f against %8.3f, "
                    "ratio %5.3fx\n",
                    config_label(kConfigs[k]).c_str(), r0, r1, r1 / r0, p0, p1, p1 / p0);
    }
}

}  // namespace

// Numeric values go through atoi; --baseline without a value falls through to the unknown-option
// error.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] {
            if (i + 1 >= argc) die("missing value after " + a);
            return std::atoi(argv[++i]);
        };
        if (a == "--images") o.images = next();
        else if (a == "--rounds") o.rounds = next();
        else if (a == "--stage-images") o.stage_images = next();
        else if (a == "--no-peer") o.peer = false;
        else if (a == "--no-tune") o.tune = false;
        else if (a == "--baseline" && i + 1 < argc) o.baseline = argv[++i];
        else die("unknown option " + a +
                 " (options: --images N --rounds N --stage-images N --no-peer --no-tune"
                 " --baseline PROGRAM)");
    }
    // Comparison mode returns before tuning and before making a folder; each child sets up for
    // itself.
    if (!o.baseline.empty()) {
        compare_builds(o);
        return 0;
    }
    if (o.tune) vostrel::tune_allocator();

    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used when it is set and not empty, else /tmp.
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vostrel-bench-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) die("cannot make a temporary folder");

    const auto& configs = kConfigs;

    std::printf("Stages, median ms per image (%d images each; allocator %s):\n", o.stage_images,
                o.tune ? "tuned" : "default");
    for (const Config& c : configs) report_stages(c, dir, o.stage_images);

    std::printf("\nWhole pipeline, median ms per image (%d rounds x %d images, interleaved%s):\n",
                o.rounds, o.images, o.peer ? " with the Pillow peer" : "");
    // Each config's times from every round go into one pool, and its median is taken over all of
    // those images.
    std::vector<std::vector<double>> ours(kConfigCount), peer(kConfigCount);
    for (int r = 0; r < o.rounds; ++r)
        for (int k = 0; k < kConfigCount; ++k) {
            const auto a = run_pipeline(configs[k], dir, o.images);
            ours[k].insert(ours[k].end(), a.begin(), a.end());
            if (o.peer) {
                const auto b = run_peer(configs[k], dir, o.images);
                peer[k].insert(peer[k].end(), b.begin(), b.end());
            }
        }
    for (int k = 0; k < kConfigCount; ++k) {
        const Config& c = configs[k];
        const double mine = median(ours[k]);
        if (o.peer) {
            const double theirs = median(peer[k]);
            // Pillow over this pipeline, so above 1 means this pipeline is faster.
            std::printf("%4ux%-4u %-3s | vostrel %8.3f | pillow %8.3f | ratio %5.2fx\n", c.width,
                        c.height, c.format, mine, theirs, theirs / mine);
        } else {
            std::printf("%4ux%-4u %-3s | vostrel %8.3f\n", c.width, c.height, c.format, mine);
        }
    }
    ::rmdir(dir.c_str());
    return 0;
}
