// Whole batches through the headless driver (START to the last event) against
// the cost of the same images made one by one in a plain loop, measured in the
// same run; and the peak memory of a long batch against a short one.
//
//   vostrel_batch_bench [--count N] [--rounds R] [--pipeline-images K] [--only WxH/fmt]
//                       [--no-memory]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_job_slot.hpp"
#include "batch/create_image.hpp"
#include "batch/run_image_batch.hpp"
#include "headless_driver.hpp"
#include "image/tune_allocator.hpp"
#include "renderer/render_test_image.hpp"

// The process environment, handed to posix_spawn in child_peak_kb so the child run sees the same
// variables.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The plain loop and the batch both start from this date and step it by 3600 seconds an image, so
// both make images with the same text.
constexpr const char* start_text = "2023-09-24 09:30:00";

// name() gives the "WxH/fmt" form that --only parses back, which child_peak_kb relies on to pass a
// config to its child: {1920, 1080, "jpg"} gives "1920x1080/jpg".
struct Config {
    std::uint32_t width, height;
    std::string format;
    std::string name() const {
        return std::to_string(width) + "x" + std::to_string(height) + "/" + format;
    }
};

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A fresh folder from mkdtemp, made on construction (the program exits if that fails) and removed
// with all its contents on destruction, errors ignored.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the trailing XXXXXX in place, so it needs the string's own writable
        // buffer.
        std::string pattern = (fs::temp_directory_path() / "vostrel-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string str(const std::string& sub) const { return (path_ / sub).string(); }

private:
    fs::path path_;
};

// Made in main before any batch and handed to the async runtime; batch_seconds waits on it so that
// no job of one batch is still running when the next measurement starts.
std::shared_ptr<vostrel::headless::TrackedJobExecutor> executor;

// The batch job's steps for images 1..count, in a plain loop.
double pipeline_loop(const Config& c, int count, const std::string& folder) {
    fs::create_directories(folder);
    const auto start = *vostrel::NaiveDateTime::parse(start_text);
    // Every image carries the total count, as the batch's images do, so the drawn text matches.
    const std::string image_num = std::to_string(count);
    const auto t0 = Clock::now();
    for (int i = 1; i <= count; ++i) {
        const auto when = vostrel::image_date_time(start, 3600, i).value();
        auto rendered = vostrel::render_test_image(c.width, c.height, c.format, image_num, "",
                                                   when.format("%Y/%m/%d %H:%M:%S"), i);
        // A failed render or save ends the program rather than giving a time for work not done.
        if (!rendered) {
            std::fprintf(stderr, "render failed: %s\n", rendered.error().message.c_str());
            std::exit(1);
        }
        // The file takes the renderer's name inside folder; the last argument is the date in colon
        // form, while the drawn label above uses slashes.
        auto saved = vostrel::save_image(rendered.value().image,
                                         folder + "/" + rendered.value().file_name,
                                         rendered.value().file_name, c.format == "jpg",
                                         when.format("%Y:%m:%d %H:%M:%S"));
        if (!saved) {
            std::fprintf(stderr, "save failed: %s\n", saved.error().message.c_str());
            std::exit(1);
        }
    }
    // Only the loop is timed, not the folder creation before it.
    return seconds_since(t0);
}

// START to the batch's last event, through create_image and the job threads.
double batch_seconds(const Config& c, int count, const std::string& folder) {
    auto sink = std::make_shared<vostrel::headless::EventSink>();
    const auto t0 = Clock::now();
    vostrel::create_image(vostrel::headless::batch_args(
        vostrel::headless::window_of(sink), std::to_string(count), c.format,
        std::to_string(c.height), std::to_string(c.width), start_text, "3600", folder));
    // The batch counts as done once the sink has seen count events; after an hour without them the
    // program exits.
    if (!sink->wait_for_events(static_cast<std::size_t>(count), std::chrono::hours(1))) {
        std::fprintf(stderr, "the batch did not finish\n");
        std::exit(1);
    }
    // The time is taken before wait_idle, so the job threads' wind-down is not counted, but the
    // wait still runs so the next round starts with nothing pending.
    const double elapsed = seconds_since(t0);
    executor->wait_idle();
    return elapsed;
}

// On a thread of its own, as the job runs: the main thread's heap behaves
// differently from a thread's.
double pipeline_seconds(const Config& c, int count, const std::string& folder) {
    double seconds = 0;
    // join returns before seconds is read, so the by-reference capture never outlives the locals.
    std::thread([&] { seconds = pipeline_loop(c, count, folder); }).join();
    return seconds;
}

// Takes a copy, so the caller's order is kept; empty gives 0. {3, 1, 2} gives 2; {4, 1, 3, 2}
// gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ru_maxrss is the peak over the whole process life (kilobytes on Linux), which is why each memory
// figure comes from a child process running a single batch.
long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs this program again for one batch and reads its peak resident size.
long child_peak_kb(const char* self, const Config& c, int count) {
    const std::string count_text = std::to_string(count);
    const std::string only = c.name();
    // The child sees --memory-run and --only, runs that one batch in main's memory_run branch and
    // prints its peak.
    std::vector<const char*> argv = {self, "--memory-run", count_text.c_str(), "--only",
                                     only.c_str(), nullptr};
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to the pipe's write end, and the child drops its copy of
    // the read end.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid;
    const int rc = posix_spawn(&pid, self, &actions, nullptr, const_cast<char* const*>(argv.data()),
                               environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read sees end of file once the child exits.
    close(fds[1]);
    if (rc != 0) return -1;
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
    close(fds[0]);
    int status = 0;
    // The exit status is not looked at; the result depends only on finding "peak_kb=" in the
    // output.
    waitpid(pid, &status, 0);
    const auto at = out.find("peak_kb=");
    // The 8 skips the length of "peak_kb="; -1 stands for a failed spawn or a missing line.
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 8);
}

// "%ux%u/%7s" turns "200x200/png" into 200, 200, "png"; the format takes at most 7 characters plus
// the terminator in its 8 bytes. Fewer than three fields exit with status 2.
Config parse_config(const std::string& text) {
    Config c{};
    char format[8] = {};
    if (std::sscanf(text.c_str(), "%ux%u/%7s", &c.width, &c.height, format) != 3) {
        std::fprintf(stderr, "bad config %s (want WxH/jpg or WxH/png)\n", text.c_str());
        std::exit(2);
    }
    c.format = format;
    return c;
}

}  // namespace

// Default run: the four configs, 1000 images a batch, 100 loop images, 3 rounds, then the memory
// check.
int main(int argc, char** argv) {
    int count = 1000;
    int pipeline_images = 100;
    int rounds = 3;
    bool memory = true;
    int memory_run = 0;
    std::vector<Config> configs;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        // next consumes the following argument, or exits with status 2 when there is none.
        auto next = [&]() -> std::string {
            if (k + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++k];
        };
        // atoi gives 0 for text that is not a number; --rounds is held at 1 or more, and --only
        // may be repeated.
        if (arg == "--count") count = std::atoi(next().c_str());
        else if (arg == "--pipeline-images") pipeline_images = std::atoi(next().c_str());
        else if (arg == "--rounds") rounds = std::max(1, std::atoi(next().c_str()));
        else if (arg == "--only") configs.push_back(parse_config(next()));
        else if (arg == "--no-memory") memory = false;
        else if (arg == "--memory-run") memory_run = std::atoi(next().c_str());
        else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    if (configs.empty())
        configs = {{200, 200, "jpg"}, {200, 200, "png"}, {1920, 1080, "jpg"}, {1920, 1080, "png"}};

    // The allocator is tuned and the executor handed to the runtime before any image is made, in
    // both the table run and the child run.
    vostrel::tune_allocator();
    executor = std::make_shared<vostrel::headless::TrackedJobExecutor>();
    wixal::async::configure_runtime({.worker_threads = 0, .job_executor = executor});

    // Child run for child_peak_kb: one batch of the first config, its peak printed, and exit
    // before the table.
    if (memory_run > 0) {
        TempDir tmp;
        batch_seconds(configs.front(), memory_run, tmp.str("out"));
        std::printf("peak_kb=%ld\n", peak_rss_kb());
        return 0;
    }

    std::printf("%-14s %6s %12s %12s %12s %8s\n", "config", "images", "loop ms", "batch ms",
                "batch total", "ratio");
    std::printf("%-14s %6s %12s %12s %12s %8s\n", "", "", "(per image)", "(per image)", "(s)",
                "");
    bool within = true;
    for (const auto& c : configs) {
        TempDir tmp;
        // Warm the font, the encoders and the heap first, as a batch warms them
        // in its first images. Each round runs the plain loop before and after
        // the batch, so drift shows in both; the machines are noisy, so the
        // figures are medians over the rounds.
        pipeline_seconds(c, 10, tmp.str("warm"));
        fs::remove_all(tmp.str("warm"));
        // Caps the loop's images at the batch size; with the defaults k = 100 and count = 1000.
        const int k = std::min(pipeline_images, count);
        std::vector<double> loop_ms, batch_ms, ratios;
        for (int round = 0; round < rounds; ++round) {
            const double before = pipeline_seconds(c, k, tmp.str("loop1")) / k;
            fs::remove_all(tmp.str("loop1"));
            const double batch = batch_seconds(c, count, tmp.str("batch"));
            fs::remove_all(tmp.str("batch"));
            const double after = pipeline_seconds(c, k, tmp.str("loop2")) / k;
            fs::remove_all(tmp.str("loop2"));
            // The loop cost per image is the mean of the runs before and after the batch: 2.0 ms
            // and 2.4 ms give 2.2 ms.
            const double per_image = (before + after) / 2;
            loop_ms.push_back(per_image * 1e3);
            batch_ms.push_back(batch / count * 1e3);
            // Batch time against what the loop would take for count images: 2.5 s against 2.2 ms x
            // 1000 = 2.2 s gives a ratio of 1.14.
            ratios.push_back(batch / (per_image * count));
        }
        const double ratio = median(ratios);
        // Turns false once any config's median ratio passes 1.2, and stays false.
        within = within && ratio <= 1.2;
        std::printf("%-14s %6d %12.3f %12.3f %12.2f %8.2f  (rounds:", c.name().c_str(), count,
                    median(loop_ms), median(batch_ms), median(batch_ms) * count / 1e3, ratio);
        for (double r : ratios) std::printf(" %.2f", r);
        std::printf(")\n");
        std::fflush(stdout);
    }
    std::printf("batch within 1.2x of the plain loop: %s\n", within ? "yes" : "NO");

    if (memory) {
        // The memory check always uses 1920x1080, whatever --only chose; each peak comes from its
        // own child process, so earlier runs do not add to it.
        for (const char* format : {"jpg", "png"}) {
            const Config c{1920, 1080, format};
            const long small = child_peak_kb(argv[0], c, 10);
            const long large = child_peak_kb(argv[0], c, count);
            // The two peaks are in kilobytes, so the 40 MB bound is 40 * 1024.
            std::printf("peak memory %s: %d images %.1f MB, 10 images %.1f MB, difference %.1f MB%s\n",
                        c.name().c_str(), count, large / 1024.0, small / 1024.0,
                        (large - small) / 1024.0, (large - small) <= 40 * 1024 ? "" : "  (over 40 MB)");
        }
    }
    return 0;
}
