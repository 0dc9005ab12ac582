/*
 * Tests the create_image, create_pre_image, stop and get_task_result command wrappers by running
 * each call through run_command and reading the reply it leaves on a ReplyLog channel. Arguments
 * are decoded before any job is submitted. A rejection names the first key that fails, and the
 * unchanged submitted() count and the absent output folder show that no body ran. Because
 * job_executor() is shared, hold, fail_next_submit and wait_idle control when a submitted batch
 * may start, which makes its files checkable afterwards. Preview calls follow a start, result,
 * stop order, and a second stop reports that nothing is running.
 */
#include "batch/create_image.hpp"
#include "support.hpp"
#include "wrappers/wrappers.hpp"

using namespace jobs_test;
using vostrel::headless::EventSink;
using vostrel::headless::window_of;
using wixal::json;

namespace {

// Runs one create_image call on a window over a fresh EventSink and returns its reply; the EXPECT
// checks that exactly one reply landed on channel 0.
wixal::CommandReply call_create_image(json arguments) {
    ReplyLog log;
    auto sink = std::make_shared<EventSink>();
    run_command(vostrel::invoke_create_image(
        wixal::CommandCall{window_of(sink), "create_image", std::move(arguments), log.channel(0)}));
    EXPECT_EQ(log.size(), 1u);
    return log.entries().at(0).reply;
}

// Every create_image key, each value a string; with imageNum "1" a completed batch writes the
// single file img_1.png.
json all_eight(const std::string& folder) {
    return {{"imageNum", "1"},        {"imageFormat", "png"}, {"imageHeight", "8"},
            {"imageWidth", "8"},      {"imageString", ""},    {"imageExif", "2023-09-24 09:30:00"},
            {"imageExifStep", "3600"}, {"outputPath", folder}};
}

// Exact rejection text for an absent key, e.g. missing("imageNum", "create_image") gives "invalid
// args `imageNum` for command `create_image`: command create_image missing required key imageNum".
std::string missing(const char* key, const char* command) {
    return std::string("invalid args `") + key + "` for command `" + command + "`: command " +
           command + " missing required key " + key;
}

}  // namespace

TEST(CreateImageWrapper, RejectsTheFirstKeyThatDoesNotDecodeAndRunsNothing) {
    TempDir tmp;
    const auto folder = tmp.str("out");
    // imageHeight and the other keys are absent here too, yet the expected reply names
    // imageFormat: decoding stops at the first key that fails in its own order.
    json null_format = {{"imageNum", "1"}, {"imageFormat", nullptr}, {"outputPath", folder}};
    json number_count = all_eight(folder);
    number_count["imageNum"] = 10;
    json wrong_case = all_eight(folder);
    // Key lookup is case-sensitive, so "ImageNum" does not count and imageNum is still reported
    // missing.
    wrong_case.erase("imageNum");
    wrong_case["ImageNum"] = "1";
    json no_folder = all_eight(folder);
    no_folder.erase("outputPath");

    struct Case {
        json arguments;
        std::string rejection;
    };
    const Case cases[] = {
        {json::object(), missing("imageNum", "create_image")},
        {null_format,
         "invalid args `imageFormat` for command `create_image`: invalid type: null, expected a "
         "string"},
        {number_count,
         "invalid args `imageNum` for command `create_image`: invalid type: integer `10`, "
         "expected a string"},
        {wrong_case, missing("imageNum", "create_image")},
        {no_folder, missing("outputPath", "create_image")},
    };
    // Snapshot of the shared executor's count; all five rejections together must leave it
    // unchanged.
    const auto before = job_executor().submitted();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rejection);
        auto reply = call_create_image(c.arguments);
        EXPECT_FALSE(reply.resolved);
        EXPECT_EQ(reply.value, json(c.rejection));
    }
    EXPECT_FALSE(fs::exists(folder));  // the body never ran
    EXPECT_EQ(job_executor().submitted(), before);
}

TEST(CreateImageWrapper, ExtraKeysAndAnotherOrderChangeNothing) {
    TempDir tmp;
    const auto folder = tmp.str("made");
    // outputPath comes first, an unknown key is present and imageExifStep is "abc"; the loop below
    // adds only the missing keys, so "abc" survives and is accepted as any string would be.
    json arguments = {{"outputPath", folder}, {"extra", 5}, {"imageExifStep", "abc"}};
    const json eight = all_eight(folder);
    for (auto& [key, value] : eight.items())
        if (!arguments.contains(key)) arguments[key] = value;

    // Holds the submitted batch so the stop calls below land before it makes its first image;
    // released after them.
    job_executor().hold(true);
    const auto before = job_executor().submitted();
    auto reply = call_create_image(arguments);
    EXPECT_TRUE(reply.resolved);
    EXPECT_EQ(reply.value, nullptr);
    // The folder is expected to exist as soon as the call resolves, while the job is still held.
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(job_executor().submitted(), before + 1);

    // STOP answers null whether a batch runs or not.
    for (int k = 0; k < 2; ++k) {
        ReplyLog log;
        run_command(vostrel::invoke_stop_image(log.channel(0)));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log.entries()[0].reply.resolved);
        EXPECT_EQ(log.entries()[0].reply.value, nullptr);
    }
    job_executor().hold(false);
    ASSERT_TRUE(job_executor().wait_idle());
    EXPECT_TRUE(file_names(folder).empty());  // stopped before its first image
}

// The preview wrapper needs imageExifStep but not outputPath, and its stop replies differently
// from the batch stop.
TEST(CreatePreImageWrapper, DecodesSevenKeysAndNeverLooksAtTheFolder) {
    json arguments = all_eight("ignored");
    arguments.erase("outputPath");
    // Without imageExifStep the call is rejected with that key's name, before any window or job is
    // touched.
    json no_step = arguments;
    no_step.erase("imageExifStep");

    ReplyLog log;
    run_command(vostrel::invoke_create_pre_image(
        wixal::CommandCall{window_of(std::make_shared<EventSink>()), "create_pre_image", no_step,
                           log.channel(0)}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log.entries()[0].reply.resolved);
    EXPECT_EQ(log.entries()[0].reply.value, json(missing("imageExifStep", "create_pre_image")));

    json with_folder = arguments;
    with_folder["outputPath"] = nullptr;  // not a text, and never read
    run_command(vostrel::invoke_create_pre_image(
        wixal::CommandCall{window_of(std::make_shared<EventSink>()), "create_pre_image",
                           with_folder, log.channel(1)}));
    // After a started preview, the result is a PNG data URL; rfind(..., 0) == 0 checks the prefix.
    run_command(vostrel::invoke_get_task_result(log.channel(2)));
    run_command(vostrel::invoke_stop_pre_image(log.channel(3)));
    // The first stop cleared the running preview, so this one is rejected with "Not running."
    // instead of answering null.
    run_command(vostrel::invoke_stop_pre_image(log.channel(4)));
    ASSERT_EQ(log.size(), 5u);
    const auto e = log.entries();
    EXPECT_EQ(e[1].reply.value, json("Heavy task started!"));
    ASSERT_TRUE(e[2].reply.value.is_string());
    EXPECT_EQ(e[2].reply.value.get<std::string>().rfind("data:image/png;base64,", 0), 0u);
    EXPECT_TRUE(e[3].reply.resolved);
    EXPECT_EQ(e[3].reply.value, nullptr);
    EXPECT_FALSE(e[4].reply.resolved);
    EXPECT_EQ(e[4].reply.value, json("Not running."));
}

// With no thread for its job, a call fails with the reason instead of never
// settling, and the slot it took is free for the next call.
TEST(JobWrappers, AJobThatCannotStartRejectsItsCall) {
    TempDir tmp;
    // The rejection is the start-failure prefix followed by the reason the executor gives for the
    // forced failure.
    const std::string failed = std::string(vostrel::job_start_failed_text) + "no thread for the job";
    // Only the next submission fails: call "b" right after must resolve and write its image.
    job_executor().fail_next_submit();
    auto batch = call_create_image(all_eight(tmp.str("a")));
    EXPECT_FALSE(batch.resolved);
    EXPECT_EQ(batch.value, json(failed));
    EXPECT_TRUE(call_create_image(all_eight(tmp.str("b"))).resolved);
    ASSERT_TRUE(job_executor().wait_idle());
    EXPECT_EQ(file_names(tmp.path() / "b"), std::vector<std::string>{"img_1.png"});

    json arguments = all_eight("ignored");
    arguments.erase("outputPath");
    auto create_pre_image = [&](int call, ReplyLog& log) {
        run_command(vostrel::invoke_create_pre_image(
            wixal::CommandCall{window_of(std::make_shared<EventSink>()), "create_pre_image",
                               arguments, log.channel(call)}));
    };
    ReplyLog log;
    job_executor().fail_next_submit();
    create_pre_image(0, log);
    run_command(vostrel::invoke_stop_pre_image(log.channel(1)));  // nothing was stored
    // A new start succeeds after the failed one, so the failed call left its slot free.
    create_pre_image(2, log);
    run_command(vostrel::invoke_get_task_result(log.channel(3)));
    run_command(vostrel::invoke_stop_pre_image(log.channel(4)));
    ASSERT_EQ(log.size(), 5u);
    const auto e = log.entries();
    EXPECT_FALSE(e[0].reply.resolved);
    EXPECT_EQ(e[0].reply.value, json(failed));
    EXPECT_EQ(e[1].reply.value, json("Not running."));
    EXPECT_EQ(e[2].reply.value, json("Heavy task started!"));
    EXPECT_TRUE(e[3].reply.value.is_string());
    EXPECT_TRUE(e[4].reply.resolved);
}
