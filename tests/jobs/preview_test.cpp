#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <future>

#include "bounded_wait.hpp"
#include "image/date_time.hpp"
#include "preview/make_preview_image.hpp"
#include "preview/preview_job_slot.hpp"
#include "renderer/render_test_image.hpp"
#include "support.hpp"
#include "wrappers/wrappers.hpp"

using namespace jobs_test;
using wixal::json;

namespace {

constexpr const char* prefix = "data:image/png;base64,";

vostrel::CreatePreImageArgs pre_args(std::string height = "40", std::string width = "56",
                                     std::string format = "jpg",
                                     std::string exif = "2023-09-24 09:30:00") {
    return {"10", std::move(format), std::move(height), std::move(width), "",
            std::move(exif), "3600"};
}

// Decodes a data URL with Python's Base64 and Pillow; also the PNG header's
// bit depth and colour type.
json decode_data_url(const std::string& url) {
    TempDir tmp;
    const auto file = tmp.path() / "url.txt";
    std::ofstream(file) << url;
    static const char* script =
        "import sys, json, base64, io\n"
        "from PIL import Image\n"
        "text = open(sys.argv[1]).read()\n"
        "head = 'data:image/png;base64,'\n"
        "assert text.startswith(head)\n"
        "data = base64.b64decode(text[len(head):], validate=True)\n"
        "assert data[:8] == b'\\x89PNG\\r\\n\\x1a\\n'\n"
        "im = Image.open(io.BytesIO(data)); im.load()\n"
        "print(json.dumps({'format': im.format, 'mode': im.mode, 'size': list(im.size),\n"
        "  'depth': data[24], 'colour': data[25], 'pixels': im.tobytes().hex()}))\n";
    return json::parse(run_program({"/usr/bin/python3", "-c", script, file.string()}));
}

json width_of(const std::optional<std::string>& url) {
    if (!url) return nullptr;
    return decode_data_url(*url)["size"][0];
}

class Preview : public ::testing::Test {
protected:
    void TearDown() override {
        job_executor().hold(false);
        run_command(vostrel::stop_pre_image());
        ASSERT_TRUE(job_executor().wait_idle());
    }

    // Wraps a body so that the test sees when and in which order calls settle.
    void spawn_get(int call) {
        wixal::async::spawn(vostrel::invoke_get_task_result(log.channel(call))).release();
    }
    void spawn_stop(int call) {
        wixal::async::spawn(vostrel::invoke_stop_pre_image(log.channel(call))).release();
    }
    void spawn_create(int call, json arguments) {
        wixal::async::spawn(
            vostrel::invoke_create_pre_image(wixal::CommandCall{
                wixal::Window(std::make_shared<vostrel::headless::EventSink>()),
                "create_pre_image", std::move(arguments), log.channel(call)}))
            .release();
    }

    ReplyLog log;
};

json form(const std::string& width) {
    return {{"imageNum", "1"},  {"imageFormat", "png"},
            {"imageHeight", "20"}, {"imageWidth", width},
            {"imageString", ""}, {"imageExif", "2023-09-24 09:30:00"},
            {"imageExifStep", "0"}};
}

// Standard error on a pipe that is full but for one page, so that a writer of
// more than that is held inside its write until release() drains the pipe.
class StuckStderr {
public:
    StuckStderr() {
        std::fflush(stderr);
        if (pipe(fds_) != 0) throw std::runtime_error("pipe failed");
        saved_ = dup(2);
        dup2(fds_[1], 2);
        const int flags = fcntl(fds_[1], F_GETFL);
        fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK);
        const std::string page(page_size, 'f');
        while (write(fds_[1], page.data(), page.size()) == page_size) capacity_ += page_size;
        fcntl(fds_[1], F_SETFL, flags);
        std::string first(page_size, '\0');
        if (read(fds_[0], first.data(), first.size()) != page_size)
            throw std::runtime_error("pipe read failed");
    }
    ~StuckStderr() {
        if (saved_ >= 0) release();
    }

    // True while a writer has filled the pipe again and waits for room.
    bool writer_waits() const {
        int queued = 0;
        ioctl(fds_[0], FIONREAD, &queued);
        return queued >= capacity_;
    }

    // Gives standard error back and returns what the writer wrote, up to its
    // line's end, once it has written it all; a writer silent for the time-out
    // is given up on.
    std::string release() {
        // Drained before standard error goes back: the writer's later chunks
        // would go wherever standard error points by then.
        std::string all;
        char buffer[4096];
        const int timeout_ms =
            static_cast<int>(std::chrono::milliseconds(bounded_wait::limit).count());
        while (all.find('\n') == std::string::npos) {
            pollfd ready{fds_[0], POLLIN, 0};
            if (poll(&ready, 1, timeout_ms) != 1) break;
            const ssize_t n = read(fds_[0], buffer, sizeof buffer);
            if (n <= 0) break;
            all.append(buffer, static_cast<std::size_t>(n));
        }
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        close(fds_[0]);
        close(fds_[1]);
        const auto begin = all.find_first_not_of('f');
        return begin == std::string::npos ? std::string() : all.substr(begin);
    }

private:
    static constexpr ssize_t page_size = 4096;
    int fds_[2] = {-1, -1};
    int saved_ = -1;
    int capacity_ = 0;
};

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST(PngDataUrl, DecodesToTheSamePixels) {
    vostrel::RgbImage image{3, 2, {}};
    for (int k = 0; k < 18; ++k) image.pixels.push_back(static_cast<std::uint8_t>(k * 14 + 1));
    vostrel::RgbImage one{1, 1, {0, 0, 255}};
    for (const auto* raster : {&image, &one}) {
        auto url = vostrel::encode_png_data_url(*raster);
        ASSERT_TRUE(url);
        const auto png = decode_data_url(url.value());
        EXPECT_EQ(png["format"], "PNG");
        EXPECT_EQ(png["mode"], "RGB");
        EXPECT_EQ(png["depth"], 8);
        EXPECT_EQ(png["colour"], 2);
        EXPECT_EQ(png["size"], (json{raster->width, raster->height}));
        EXPECT_EQ(png["pixels"], hex(raster->pixels));
    }
    EXPECT_FALSE(vostrel::encode_png_data_url(vostrel::RgbImage{0, 4, {}}));
    EXPECT_FALSE(vostrel::encode_png_data_url(vostrel::RgbImage{4, 0, {}}));
}

TEST(PreviewJob, DrawsImageOneAsTheBatchWould) {
    auto url = vostrel::make_preview_image(pre_args("+40", "056"));
    ASSERT_TRUE(url);
    auto drawn = vostrel::render_test_image(56, 40, "jpg", "10", "", "2023/09/24 09:30:00", 1);
    ASSERT_TRUE(drawn);
    const auto png = decode_data_url(*url);
    EXPECT_EQ(png["size"], (json{56, 40}));
    EXPECT_EQ(png["pixels"], hex(drawn.value().image.pixels));
}

TEST(PreviewJob, FailsWithTheFirstTextThatDoesNotRead) {
    struct Case {
        vostrel::CreatePreImageArgs args;
        const char* message;
    };
    const Case cases[] = {
        {pre_args("abc", "xyz"), "Failed to parse image_height: "},
        {pre_args("1e3"), "Failed to parse image_height: "},
        {pre_args(" 200"), "Failed to parse image_height: "},
        {pre_args("40", "-0"), "Failed to parse image_width: "},
        {pre_args("40", "56", "png", "2023-02-30 10:00:00"), "Failed to parse date time: "},
        {pre_args("0", "56"), "Failed to convert image to data URL: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(vostrel::make_preview_image(c.args), std::nullopt);
        const auto err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    }
}

TEST_F(Preview, EmptySlot) {
    for (int k = 0; k < 2; ++k) {
        auto stopped = run_command(vostrel::stop_pre_image());
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().message, "Not running.");
    }
    EXPECT_EQ(run_command(vostrel::get_task_result()), std::nullopt);
}

TEST_F(Preview, CreateTwiceThenGetTwice) {
    const auto before = job_executor().submitted();
    EXPECT_EQ(run_command(vostrel::create_pre_image(pre_args("20", "30"))), "Heavy task started!");
    EXPECT_EQ(run_command(vostrel::create_pre_image(pre_args("20", "31"))),
              "プレビューを作成途中なので実行できません。");
    EXPECT_EQ(job_executor().submitted(), before + 1);
    EXPECT_EQ(width_of(run_command(vostrel::get_task_result())), 30);  // the first call's job
    EXPECT_EQ(run_command(vostrel::get_task_result()), std::nullopt);  // delivered already
    EXPECT_EQ(run_command(vostrel::create_pre_image(pre_args())),
              "プレビューを作成途中なので実行できません。");
    EXPECT_TRUE(run_command(vostrel::stop_pre_image()));
    EXPECT_FALSE(run_command(vostrel::stop_pre_image()));
}

TEST_F(Preview, StopBeforeTheJobStartsMeansItNeverRuns) {
    job_executor().hold(true);
    // Were it to run, this job would write its failure to stderr.
    EXPECT_EQ(run_command(vostrel::create_pre_image(pre_args("bad"))), "Heavy task started!");
    ASSERT_TRUE(job_executor().wait_held(1));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(run_command(vostrel::stop_pre_image()));
    job_executor().hold(false);
    ASSERT_TRUE(job_executor().wait_idle());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(run_command(vostrel::get_task_result()), std::nullopt);
}

TEST_F(Preview, AFailedJobAnswersNoneAndKeepsTheSlotUntilStop) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_command(vostrel::create_pre_image(pre_args("abc"))), "Heavy task started!");
    EXPECT_EQ(run_command(vostrel::get_task_result()), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("Failed to parse image_height", 0), 0u);
    EXPECT_EQ(run_command(vostrel::create_pre_image(pre_args())),
              "プレビューを作成途中なので実行できません。");
    EXPECT_TRUE(run_command(vostrel::stop_pre_image()));
    EXPECT_EQ(run_command(vostrel::create_pre_image(pre_args())), "Heavy task started!");
}

TEST_F(Preview, StopDoesNotWaitForAStartedJobAndANewOneRunsBesideIt) {
    // The first job fails on a long height text, and its message stays stuck
    // in the full pipe: the job has begun and cannot end until it is drained.
    StuckStderr stuck;
    EXPECT_EQ(run_command(vostrel::create_pre_image(pre_args(std::string(100000, 'x')))),
              "Heavy task started!");
    ASSERT_TRUE(eventually([&] { return stuck.writer_waits(); }));

    auto stopped = asio::co_spawn(wixal::async::runtime().executor(), vostrel::stop_pre_image(),
                                  asio::use_future);
    const bool answered = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "stop_pre_image waited for the job it stopped";
    if (answered) {
        EXPECT_TRUE(stopped.get());
        EXPECT_EQ(run_command(vostrel::create_pre_image(pre_args("20", "33"))),
                  "Heavy task started!");
        EXPECT_EQ(width_of(run_command(vostrel::get_task_result())), 33);
        EXPECT_TRUE(stuck.writer_waits());  // the first job has not ended meanwhile
    }
    const auto message = stuck.release();
    EXPECT_EQ(message.rfind("Failed to parse image_height: \"xxx", 0), 0u) << message.substr(0, 80);
    if (!answered) {
        EXPECT_TRUE(bounded_wait::get(std::move(stopped), "stop_pre_image"));
    }
    ASSERT_TRUE(job_executor().wait_idle());
}

TEST_F(Preview, CallsQueueBehindAWaitingGetInRequestOrder) {
    job_executor().hold(true);
    spawn_create(0, form("21"));
    ASSERT_TRUE(log.wait_for(1));
    ASSERT_TRUE(job_executor().wait_held(1));

    auto& slot = vostrel::preview_job_slot();
    spawn_get(1);  // holds the lock while it waits for the held job
    ASSERT_TRUE(eventually([&] { return slot.locked(); }));
    spawn_stop(2);
    ASSERT_TRUE(eventually([&] { return slot.waiting() == 1; }));
    spawn_create(3, form("22"));
    ASSERT_TRUE(eventually([&] { return slot.waiting() == 2; }));
    spawn_get(4);
    ASSERT_TRUE(eventually([&] { return slot.waiting() == 3; }));
    EXPECT_EQ(log.size(), 1u);  // nothing behind the get has answered

    job_executor().hold(false);
    ASSERT_TRUE(log.wait_for(5));
    // Each call settles after its body has let the lock go, so the replies
    // may arrive in any order; what they say shows the order of the bodies.
    auto e = log.entries();
    std::sort(e.begin(), e.end(), [](const auto& x, const auto& y) { return x.call < y.call; });
    EXPECT_EQ(e[0].reply.value, json("Heavy task started!"));
    EXPECT_EQ(width_of(e[1].reply.value.get<std::string>()), 21);
    EXPECT_TRUE(e[2].reply.resolved);  // the stop came after the get, and took its handle
    EXPECT_EQ(e[3].reply.value, json("Heavy task started!"));  // the stop went first
    EXPECT_EQ(width_of(e[4].reply.value.get<std::string>()), 22);
}
