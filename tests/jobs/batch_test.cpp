/*
 * Exercises create_image and stop_image through the test executor. create_image parses the count,
 * size, start and step texts, creates the folder, takes the single batch slot's cancel token, and
 * submits a job that writes img_N files and emits one event per image; stop_image clears the
 * token. Tests steer timing with the executor's hold, wait_held and wait_idle and with HoldAtImage
 * latches, then check files, event payloads, EXIF dates and the slot. A failed batch keeps its
 * token until stop_image. SetUp demands an empty slot and TearDown releases, stops and waits, so
 * each test leaves the slot as it found it.
 */
#include <thread>

#include "batch/batch_job_slot.hpp"
#include "batch/create_image.hpp"
#include "batch/run_image_batch.hpp"
#include "support.hpp"

using namespace jobs_test;
using vostrel::headless::batch_args;
using vostrel::headless::EventSink;
using vostrel::headless::window_of;

namespace {

// The default start, which is also the first image's date, since the step applies from image 2 on.
constexpr const char* start_text = "2023-09-24 09:30:00";

// Reads the slot under its mutex. A token there means a batch owns the slot, and any further START
// is refused until stop_image.
bool slot_holds_token() {
    auto& slot = vostrel::batch_job_slot();
    std::lock_guard lock(slot.mutex);
    return slot.cancel_token.has_value();
}

// Holds a batch right after it has emitted image `number`, until resume() or
// until this goes, however the test leaves. The hook shares the latches, so
// the job never touches the test's frame.
class HoldAtImage {
public:
    HoldAtImage(EventSink& sink, std::size_t number) {
        // The hook runs after each emitted event. At image `number` it counts down reached and
        // blocks until resume opens; returning success lets the batch carry on.
        sink.set_hook([number, reached = reached_, resume = resume_](
                          std::size_t emitted, const auto&) -> wixal::Result<void> {
            if (emitted == number) {
                reached->count_down();
                resume->wait();
            }
            return {};
        });
    }
    HoldAtImage(const HoldAtImage&) = delete;
    HoldAtImage& operator=(const HoldAtImage&) = delete;
    // Opening resume here lets a held job finish even when an assertion ends the test early, so
    // TearDown's wait_idle does not stall.
    ~HoldAtImage() { resume(); }

    // Returns the latch wait's result. Tests ASSERT it, so a batch that never reaches the image
    // fails the test instead of hanging it.
    bool reached() { return reached_->wait(); }
    void resume() { resume_->open(); }

private:
    std::shared_ptr<bounded_wait::Latch> reached_ = std::make_shared<bounded_wait::Latch>(1);
    std::shared_ptr<bounded_wait::Latch> resume_ = std::make_shared<bounded_wait::Latch>(1);
};

class Batch : public ::testing::Test {
protected:
    // Every test needs an empty slot, or its first START would be refused.
    void SetUp() override { ASSERT_FALSE(slot_holds_token()); }
    // Releasing the hold first lets held jobs run. stop_image then clears any token kept by a
    // failed or unfinished batch, and wait_idle ensures no job outlives the test.
    void TearDown() override {
        job_executor().hold(false);
        vostrel::stop_image();
        ASSERT_TRUE(job_executor().wait_idle());
    }

    // Starts a batch of small images and waits until its job has ended.
    std::shared_ptr<EventSink> run(const std::string& count, const std::string& format,
                                   const std::string& step, const std::string& folder,
                                   const std::string& start = start_text) {
        auto sink = std::make_shared<EventSink>();
        // Height 48 comes before width 64 in the arguments. All values are passed as text, so
        // parsing is tested through create_image.
        vostrel::create_image(
            batch_args(window_of(sink), count, format, "48", "64", start, step, folder));
        // Waits before returning so that callers read finished files and events.
        EXPECT_TRUE(job_executor().wait_idle());
        return sink;
    }

    TempDir tmp;
};

}  // namespace

TEST_F(Batch, CountsMakeThatManyImagesAndFreeTheSlot) {
    struct Case {
        const char* count;
        std::vector<std::string> files;
    };
    // "0" and "-3" make no images but still free the slot. The leading zero in "03" pads file
    // names to two digits, while the event payloads stay 1, 2, 3.
    const Case cases[] = {
        {"0", {}},
        {"1", {"img_1.png"}},
        {"3", {"img_1.png", "img_2.png", "img_3.png"}},
        {"-3", {}},
        {"03", {"img_01.png", "img_02.png", "img_03.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const auto folder = tmp.path() / (std::string("count") + c.count);
        auto sink = run(c.count, "png", "0", folder.string());
        EXPECT_EQ(file_names(folder), c.files);
        std::vector<std::string> expected_events;
        for (std::size_t i = 1; i <= c.files.size(); ++i) expected_events.push_back(std::to_string(i));
        EXPECT_EQ(payloads(*sink), expected_events);
        EXPECT_FALSE(slot_holds_token());
    }
}

TEST_F(Batch, JpegDatesStepFromTheStartAndAreReadBackByExiftool) {
    struct Case {
        const char* step;
        std::vector<std::string> dates;
    };
    // A step that does not parse, "abc", acts as 0, so every image keeps the start date.
    const Case cases[] = {
        {"0", {"2023:09:24 09:30:00", "2023:09:24 09:30:00", "2023:09:24 09:30:00"}},
        {"3600", {"2023:09:24 09:30:00", "2023:09:24 10:30:00", "2023:09:24 11:30:00"}},
        {"-3600", {"2023:09:24 09:30:00", "2023:09:24 08:30:00", "2023:09:24 07:30:00"}},
        {"abc", {"2023:09:24 09:30:00", "2023:09:24 09:30:00", "2023:09:24 09:30:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const auto folder = tmp.path() / (std::string("step") + c.step);
        run("3", "jpg", c.step, folder.string());
        const auto read = exif_dates(folder);
        for (std::size_t i = 0; i < c.dates.size(); ++i) {
            const auto name = "img_" + std::to_string(i + 1) + ".jpg";
            ASSERT_TRUE(read.contains(name)) << read.dump();
            // Each image carries the same date under all three tags.
            for (const char* tag : {"DateTimeOriginal", "CreateDate", "ModifyDate"})
                EXPECT_EQ(read[name].value(tag, ""), c.dates[i]) << name << " " << tag;
        }
    }
}

TEST(ImageDateTime, IsExactFarFromTheStartAndReportsOverflow) {
    const auto start = *vostrel::NaiveDateTime::parse(start_text);
    // Image n is dated start + step × (n − 1). Image 30000, with images a day apart, lands exactly
    // 29999 days on.
    auto far = vostrel::image_date_time(start, 86400, 30000);
    ASSERT_TRUE(far);
    EXPECT_EQ(far.value().format("%Y-%m-%d %H:%M:%S"), "2105-11-12 09:30:00");

    // With a step of −1, image 2147483647 lies 2147483646 seconds before the start.
    auto last = vostrel::image_date_time(start, -1, 2147483647);
    ASSERT_TRUE(last);
    EXPECT_EQ(last.value(), start.add_seconds(-2147483646).value());

    // (2^31 - 2) * (2^31 - 1) seconds lies far beyond any calendar year.
    EXPECT_FALSE(vostrel::image_date_time(start, 2147483647, 2147483647));
}

TEST_F(Batch, TheFirstSecondOfYear10000IsWrittenWithItsSign) {
    const auto folder = tmp.path() / "y10000";
    // Image 2 is one hour past 9999-12-31 23:00, the first second of year 10000.
    auto sink = run("2", "jpg", "3600", folder.string(), "9999-12-31 23:00:00");
    EXPECT_EQ(payloads(*sink), (std::vector<std::string>{"1", "2"}));
    const auto read = exif_dates(folder);
    // Four-digit years carry no sign.
    EXPECT_EQ(read["img_1.jpg"].value("DateTimeOriginal", ""), "9999:12:31 23:00:00");
    for (const char* tag : {"DateTimeOriginal", "CreateDate", "ModifyDate"})
        EXPECT_EQ(read["img_2.jpg"].value(tag, ""), "+10000:01:01 00:00:00") << tag;
}

TEST_F(Batch, FormatTextChoosesTheFileTypeAndOnlyExactJpgIsStamped) {
    struct Case {
        const char* format;
        const char* file;
        const char* pillow_format;
        bool exif;
    };
    // The format match is case-sensitive: "JPG" writes a PNG named .png with no EXIF, and only
    // "jpg" makes a JPEG.
    const Case cases[] = {
        {"jpg", "img_1.jpg", "JPEG", true},
        {"png", "img_1.png", "PNG", false},
        {"JPG", "img_1.png", "PNG", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const auto folder = tmp.path() / c.format;
        run("1", c.format, "0", folder.string());
        ASSERT_EQ(file_names(folder), std::vector<std::string>{c.file});
        const auto info = pillow_read(folder / c.file);
        EXPECT_EQ(info["format"], c.pillow_format);
        EXPECT_EQ(info["mode"], "RGB");
        // Pillow reports the size as [width, height], which is 64 × 48 here.
        EXPECT_EQ(info["size"], (wixal::json{64, 48}));
        const auto bytes = read_bytes(folder / c.file);
        if (c.exif) {
            // The APP1 segment comes right after the start-of-image marker.
            ASSERT_GE(bytes.size(), 10u);
            // Bytes 2–3 are the APP1 marker, bytes 4–5 its length, and bytes 6–9 "Exif".
            EXPECT_EQ(bytes[2], 0xFF);
            EXPECT_EQ(bytes[3], 0xE1);
            EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 10), "Exif");
        }
    }
    // No file in the "JPG" folder yields EXIF dates.
    EXPECT_EQ(exif_dates(tmp.path() / "JPG").size(), 0u);
}

TEST_F(Batch, AnExistingFileIsReplacedWhole) {
    const auto folder = tmp.path() / "replace";
    fs::create_directories(folder);
    // The old content is plain text. Replacing it whole leaves no trailing old bytes and no second
    // file.
    std::ofstream(folder / "img_1.png") << "not an image, and longer than nothing";
    run("1", "png", "0", folder.string());
    EXPECT_EQ(pillow_read(folder / "img_1.png")["format"], "PNG");
    EXPECT_EQ(file_names(folder), std::vector<std::string>{"img_1.png"});
}

TEST_F(Batch, SaveFailureStopsAtImageOneAndKeepsTheSlotUntilStop) {
    std::ofstream(tmp.path() / "file.txt") << "a file, not a folder";
    // The folder would sit under a regular file, so creating it fails.
    const auto folder = tmp.str("file.txt/sub");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto sink = run("3", "png", "0", folder);
    const auto out = ::testing::internal::GetCapturedStdout();
    const auto err = ::testing::internal::GetCapturedStderr();
    // rfind(prefix, 0) == 0 checks that the output starts with prefix.
    EXPECT_EQ(out.rfind("Error creating directories: ", 0), 0u) << out;
    EXPECT_EQ(err.rfind("Failed to save image: ", 0), 0u) << err;
    // The job stops before image 1 emits anything, and the slot keeps its token.
    EXPECT_TRUE(sink->events().empty());
    EXPECT_TRUE(slot_holds_token());

    // START is refused until STOP empties the slot.
    const auto before = job_executor().submitted();
    run("1", "png", "0", tmp.str("other"));
    // No new job was submitted, so the refused START writes no files either.
    EXPECT_EQ(job_executor().submitted(), before);
    EXPECT_TRUE(file_names(tmp.path() / "other").empty());
    vostrel::stop_image();
    EXPECT_FALSE(slot_holds_token());
    run("1", "png", "0", tmp.str("other"));
    EXPECT_EQ(file_names(tmp.path() / "other"), std::vector<std::string>{"img_1.png"});
}

TEST_F(Batch, AWindowThatIsGoneEndsTheBatchAfterTheImageItSaved) {
    const auto folder = tmp.path() / "closed";
    auto sink = std::make_shared<EventSink>();
    // Image 2 is saved before its event fails, so both files exist and the batch ends without
    // image 3.
    sink->set_hook([](std::size_t number, const auto&) -> wixal::Result<void> {
        if (number == 2) return wixal::Error{"the window is gone"};
        return {};
    });
    ::testing::internal::CaptureStderr();
    vostrel::create_image(
        batch_args(window_of(sink), "4", "jpg", "48", "64", start_text, "0", folder.string()));
    ASSERT_TRUE(job_executor().wait_idle());
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to emit event: the window is gone"), std::string::npos) << err;
    EXPECT_EQ(file_names(folder), (std::vector<std::string>{"img_1.jpg", "img_2.jpg"}));
    for (const auto& name : file_names(folder)) EXPECT_EQ(pillow_read(folder / name)["format"], "JPEG");
    EXPECT_TRUE(slot_holds_token());  // a failed batch keeps the slot until STOP
}

TEST_F(Batch, StopDuringImageKEndsBeforeImageKPlusOne) {
    const auto folder = tmp.path() / "stop";
    auto sink = std::make_shared<EventSink>();
    // Holds the job after image 2's event.
    HoldAtImage hold(*sink, 2);
    vostrel::create_image(
        batch_args(window_of(sink), "5", "png", "48", "64", start_text, "0", folder.string()));
    ASSERT_TRUE(hold.reached());
    vostrel::stop_image();
    // stop_image clears the token at once, while the job is still blocked.
    EXPECT_FALSE(slot_holds_token());
    hold.resume();
    ASSERT_TRUE(job_executor().wait_idle());
    // Once resumed, the job ends before image 3, leaving two events and two files.
    EXPECT_EQ(payloads(*sink), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(file_names(folder), (std::vector<std::string>{"img_1.png", "img_2.png"}));
}

TEST_F(Batch, StopAndStartDuringTheLastImageLeaveTheNewTokenInPlace) {
    const auto old_folder = tmp.path() / "old";
    const auto new_folder = tmp.path() / "new";
    auto old_sink = std::make_shared<EventSink>();
    // Image 2 is this batch's last, so the old job is held on its way to ending normally.
    HoldAtImage hold(*old_sink, 2);
    vostrel::create_image(batch_args(window_of(old_sink), "2", "png", "48", "64", start_text, "0",
                                     old_folder.string()));
    ASSERT_TRUE(hold.reached());
    vostrel::stop_image();
    job_executor().hold(true);  // keep the new batch from starting
    auto new_sink = std::make_shared<EventSink>();
    // This START is accepted because stop emptied the slot; its job is submitted but held.
    vostrel::create_image(batch_args(window_of(new_sink), "3", "png", "48", "64", start_text, "0",
                                     new_folder.string()));
    ASSERT_TRUE(job_executor().wait_held(1));
    hold.resume();
    ASSERT_TRUE(job_executor().wait_idle());  // the old batch has ended normally

    // The old batch ends normally without clearing the slot, which now holds the new batch's
    // token.
    EXPECT_EQ(payloads(*old_sink), (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(slot_holds_token());  // the new batch's token
    vostrel::stop_image();
    job_executor().hold(false);
    ASSERT_TRUE(job_executor().wait_idle());
    // The new batch is stopped before it runs, so it emits and writes nothing.
    EXPECT_TRUE(new_sink->events().empty());
    EXPECT_TRUE(file_names(new_folder).empty());
}

TEST_F(Batch, TwoStartsAtOnceStartOneBatch) {
    job_executor().hold(true);
    const auto before = job_executor().submitted();
    auto sink = std::make_shared<EventSink>();
    bounded_wait::Latch go(1);
    // Both threads wait on one latch and then call create_image together; exactly one submit may
    // result.
    auto start = [&] {
        go.wait();
        vostrel::create_image(batch_args(window_of(sink), "2", "png", "48", "64", start_text, "0",
                                         tmp.str("twice")));
    };
    std::thread first(start), second(start);
    go.count_down();
    first.join();
    second.join();
    EXPECT_EQ(job_executor().submitted(), before + 1);
    job_executor().hold(false);
    ASSERT_TRUE(job_executor().wait_idle());
    // The one batch that ran makes two images.
    EXPECT_EQ(payloads(*sink), (std::vector<std::string>{"1", "2"}));
}

TEST_F(Batch, StopWithNothingRunningChangesNothing) {
    vostrel::stop_image();
    // A second stop is harmless, and a later START still works.
    vostrel::stop_image();
    EXPECT_FALSE(slot_holds_token());
    auto sink = run("1", "png", "0", tmp.str("after"));
    EXPECT_EQ(payloads(*sink), std::vector<std::string>{"1"});
}

TEST_F(Batch, TextsThatDoNotParseStartNothingAndSayWhichFirst) {
    struct Case {
        const char* count;
        const char* height;
        const char* width;
        const char* start;
        const char* message;  // the line's beginning, or "" for a started batch
    };
    // Fields are checked in the order count, height, width, date, so "x" together with "-1" names
    // image_num. "+48" and "0064" both parse.
    const Case cases[] = {
        {"x", "48", "64", start_text, "Failed to parse image_num"},
        {"x", "-1", "64", start_text, "Failed to parse image_num"},
        {"1", "-1", "z", start_text, "Failed to parse image_height"},
        {"1", "48", "1e3", start_text, "Failed to parse image_width"},
        {"1", "48", "64", "2024-02-31 10:00:00", "Failed to parse date time"},
        {"1", "+48", "0064", start_text, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        job_executor().hold(true);
        const auto before = job_executor().submitted();
        auto sink = std::make_shared<EventSink>();
        ::testing::internal::CaptureStderr();
        vostrel::create_image(batch_args(window_of(sink), c.count, "png", c.height, c.width,
                                         c.start, "0", tmp.str("parse")));
        const auto err = ::testing::internal::GetCapturedStderr();
        // An empty message marks the one case that starts a batch.
        const bool started = *c.message == '\0';
        EXPECT_EQ(job_executor().submitted(), before + (started ? 1 : 0));
        EXPECT_EQ(slot_holds_token(), started);
        if (started) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
            // A refused START writes exactly one line to stderr.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
        // Stopping and releasing between cases gives the next case an empty slot.
        vostrel::stop_image();
        job_executor().hold(false);
        ASSERT_TRUE(job_executor().wait_idle());
    }
}

TEST_F(Batch, WhileABatchRunsABadStartDateIsNeverLookedAt) {
    job_executor().hold(true);
    auto sink = std::make_shared<EventSink>();
    vostrel::create_image(
        batch_args(window_of(sink), "1", "png", "48", "64", start_text, "0", tmp.str("a")));
    ::testing::internal::CaptureStderr();
    // The first batch holds the slot, so this START is refused before its date is parsed: stderr
    // stays empty and only one job is held.
    vostrel::create_image(
        batch_args(window_of(sink), "1", "png", "48", "64", "not a date", "0", tmp.str("b")));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(job_executor().held(), 1u);
}

TEST_F(Batch, AnEmptyFolderCountsAsCreated) {
    job_executor().hold(true);  // the job would write to "/img_1.png"; it is stopped unstarted
    auto sink = std::make_shared<EventSink>();
    ::testing::internal::CaptureStdout();
    // An empty folder text skips creation but still prints the success line.
    vostrel::create_image(batch_args(window_of(sink), "1", "png", "48", "64", start_text, "0", ""));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Directories created successfully!\n");
    EXPECT_EQ(job_executor().held(), 1u);
    // Stopped while held, the job emits nothing and writes no file.
    vostrel::stop_image();
    job_executor().hold(false);
    ASSERT_TRUE(job_executor().wait_idle());
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(Batch, AJobThatCannotBeStartedLeavesNoTokenBehind) {
    auto sink = std::make_shared<EventSink>();
    // The next submit throws std::runtime_error out of create_image.
    job_executor().fail_next_submit();
    EXPECT_THROW(vostrel::create_image(batch_args(window_of(sink), "1", "png", "48", "64",
                                                  start_text, "0", tmp.str("a"))),
                 std::runtime_error);
    // The token taken for the failed submit is given back, so the slot is empty.
    EXPECT_FALSE(slot_holds_token());
    run("1", "png", "0", tmp.str("b"));  // the next START is not refused
    EXPECT_EQ(file_names(tmp.path() / "b"), std::vector<std::string>{"img_1.png"});
}

// The two STARTs must really run at once to interleave their writes: this
// catches torn lines on 2 or more CPUs, never on one.
TEST_F(Batch, TwoStartsAtOnceWriteWholeLines) {
    // A count that does not parse: each START writes its folder line and stops.
    auto start = [&](bounded_wait::Latch& go) {
        go.wait();
        // Two threads of 500 STARTs each give 1000 lines if every START prints its line exactly
        // once.
        for (int k = 0; k < 500; ++k)
            vostrel::create_image(batch_args(window_of(std::make_shared<EventSink>()), "x", "png",
                                             "48", "64", start_text, "0", ""));
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
        bounded_wait::Latch go(1);
        std::thread first(start, std::ref(go)), second(start, std::ref(go));
        go.count_down();
        first.join();
        second.join();
    }
    const auto out = ::testing::internal::GetCapturedStdout();
    (void)::testing::internal::GetCapturedStderr();
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // Every line must be whole; interleaved writes would split or merge lines.
        ASSERT_EQ(line, "Directories created successfully!") << "line " << count;
    }
    // One line per START, 2 × 500.
    EXPECT_EQ(count, 1000);
}
