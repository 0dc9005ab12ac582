/*
 * Drives dispatch_command with calls whose window is a stub with the label main and an emit that
 * always fails. Each reply is captured through a promise. Commands fall into two groups by how
 * they settle. Inline ones reply on the dispatching thread before dispatch_command returns, and
 * asynchronous ones reply later from another thread. Argument errors and unknown names come back
 * as rejections carrying the decoding error text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <unistd.h>

#include "dispatcher/dispatch_command.hpp"

using wixal::json;

namespace {

// A window backend with a fixed label whose emit always fails with an Error.
class NoWindow final : public wixal::WindowBackend {
public:
    const std::string& label() const override { return label_; }
    wixal::Result<void> emit(std::string_view, const json&) override {
        return wixal::Error{"no window in this test"};
    }

private:
    std::string label_ = "main";
};

// Records the reply together with the thread that delivered it, which tells inline settling from
// asynchronous settling.
struct Settled {
    wixal::CommandReply reply;
    std::thread::id thread;
};

// Dispatches one call; the future settles with the reply and the thread that gave it.
std::future<Settled> dispatch(std::string name, json arguments) {
    // The promise is shared so that the reply sink, which captures it by value, can own it. It is
    // fulfilled from whichever thread settles the call.
    auto promise = std::make_shared<std::promise<Settled>>();
    auto future = promise->get_future();
    vostrel::dispatch_command(wixal::CommandCall{
        wixal::Window(std::make_shared<NoWindow>()), std::move(name), std::move(arguments),
        wixal::ReplyChannel([promise](wixal::CommandReply reply) {
            promise->set_value({std::move(reply), std::this_thread::get_id()});
        })});
    return future;
}

}  // namespace

TEST(DispatchCommand, InlineCommandsSettleBeforeReturning) {
    // A regular file named after the process id. It is not a folder, so open_folder_dialog rejects
    // it with Invalid path provided.
    const auto file = std::filesystem::temp_directory_path() /
                      ("dispatch_command_test_" + std::to_string(::getpid()));
    std::ofstream(file) << "x";
    struct { std::string name; json args; bool resolved; json value; } cases[] = {
        {"greet", {{"message", "abc"}}, true, "入力文字: abc"},
        {"greet", json::object(), false,
         "invalid args `message` for command `greet`: command greet missing required key message"},
        {"open_folder_dialog", {{"outputPath", file.string()}}, false, "Invalid path provided"},
        {"open_folder_dialog", {{"outputPath", 1}}, false,
         "invalid args `outputPath` for command `open_folder_dialog`: invalid type: integer `1`, "
         "expected a borrowed string"},
        {"create_images", json::object(), false, "command create_images not found"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args.dump());
        auto future = dispatch(c.name, c.args);
        // Settled already, on this thread.
        ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        auto settled = future.get();
        EXPECT_EQ(settled.thread, std::this_thread::get_id());
        EXPECT_EQ(settled.reply.resolved, c.resolved);
        EXPECT_EQ(settled.reply.value, c.value);
    }
    std::filesystem::remove(file);
}

TEST(DispatchCommand, AsynchronousCommandsSettleFromTheirTask) {
    // stop_image resolves with null whatever its arguments. create_image and create_pre_image
    // reject a missing or non-string imageNum, and even these argument errors arrive from another
    // thread.
    struct { std::string name; json args; bool resolved; json value; } cases[] = {
        {"stop_image", {{"ignored", 1}}, true, nullptr},
        {"create_image", json::object(), false,
         "invalid args `imageNum` for command `create_image`: command create_image missing "
         "required key imageNum"},
        {"create_pre_image", {{"imageNum", 10}}, false,
         "invalid args `imageNum` for command `create_pre_image`: invalid type: integer `10`, "
         "expected a string"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto future = dispatch(c.name, c.args);
        // The 30-second bound keeps a reply that never comes from hanging the test.
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        auto settled = future.get();
        EXPECT_NE(settled.thread, std::this_thread::get_id()) << "ran on the dispatching thread";
        EXPECT_EQ(settled.reply.resolved, c.resolved);
        EXPECT_EQ(settled.reply.value, c.value);
    }
}
