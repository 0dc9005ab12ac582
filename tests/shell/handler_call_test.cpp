// A page call handed to a handler settles exactly once, whatever the handler
// does with its channel.
#include "core/handler_call.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using wixal::CommandReply;
using wixal::json;
using wixal::ReplyChannel;

namespace {

// Collects every reply a channel delivers. The mutex guards got because a channel can settle from
// another thread.
struct Replies {
    std::mutex mutex;
    std::vector<CommandReply> got;
    ReplyChannel::Sink sink() {
        // The sink captures this, so a Replies must outlive every channel made from it.
        return [this](CommandReply r) {
            std::lock_guard lock(mutex);
            got.push_back(std::move(r));
        };
    }
};

// The rejection text a channel sends when it is let go unsettled.
const std::string abandoned = ReplyChannel::abandoned_text;

}  // namespace

// Four replies arrive in order: the dropped channel's rejection, the overwritten channel's
// rejection, kept's resolve, then taker's reject. The moved-from channels add nothing.
TEST(ReplyChannel, DroppedOrOverwrittenUnsettledItRejectsItsCall) {
    Replies replies;
    { ReplyChannel dropped(replies.sink()); }
    {
        ReplyChannel kept(replies.sink());
        ReplyChannel other(replies.sink());
        kept = std::move(other);  // the one overwritten is let go
        std::move(kept).resolve("done");
    }
    {
        ReplyChannel moved(replies.sink());
        ReplyChannel taker(std::move(moved));  // a moved-from channel says nothing
        std::move(taker).reject("no");
    }
    ASSERT_EQ(replies.got.size(), 4u);
    EXPECT_EQ(replies.got[0].value, json(abandoned));
    EXPECT_TRUE(replies.got[0].abandoned);
    EXPECT_EQ(replies.got[1].value, json(abandoned));
    EXPECT_EQ(replies.got[2].value, json("done"));
    EXPECT_TRUE(replies.got[2].resolved);
    EXPECT_EQ(replies.got[3].value, json("no"));
    EXPECT_FALSE(replies.got[3].abandoned);
}

// call_handler runs a handler with a fresh channel and must produce exactly one reply. If the
// handler settled first, that reply stands. A throw that comes first gives command handler failed
// with what() or unknown exception. A dropped channel gives the abandoned rejection.
TEST(CallHandler, EveryCallSettlesExactlyOnce) {
    struct Case {
        const char* name;
        std::function<void(ReplyChannel)> handler;
        bool resolved;
        json value;
    };
    // It outlives a single case so that a channel handed out by a handler can be settled after
    // call_handler returns.
    std::optional<ReplyChannel> parked;
    const Case cases[] = {
        {"replies", [](ReplyChannel r) { std::move(r).resolve(1); }, true, 1},
        {"replies then throws",
         [](ReplyChannel r) {
             std::move(r).resolve(2);
             throw std::runtime_error("late");
         },
         true, 2},
        {"throws with the channel in hand",
         [](ReplyChannel) { throw std::runtime_error("boom"); }, false,
         "command handler failed: boom"},
        {"throws something that is no exception", [](ReplyChannel) { throw 7; }, false,
         "command handler failed: unknown exception"},
        {"drops the channel", [](ReplyChannel) {}, false, abandoned},
        {"hands the channel on, then throws",
         [&](ReplyChannel r) {
             parked.emplace(std::move(r));
             throw std::runtime_error("after handing on");
         },
         false, "command handler failed: after handing on"},
    };
    // Each case has its own Replies, so a count of one also shows that nothing else arrived.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Replies replies;
        wixal::bridge::call_handler(c.handler, replies.sink());
        // By now the handler's failure has already been sent as the reply. The count of one that
        // follows shows this later resolve is not delivered.
        if (parked) {
            std::move(*parked).resolve("too late");  // the failure was the answer
            parked.reset();
        }
        ASSERT_EQ(replies.got.size(), 1u);
        EXPECT_EQ(replies.got[0].resolved, c.resolved);
        EXPECT_EQ(replies.got[0].value, c.value);
    }
}

// call_handler returns before the worker settles. The reply still arrives once from the worker, so
// the join must come before the count is read.
TEST(CallHandler, AChannelHandedToAnotherThreadSettlesFromThere) {
    Replies replies;
    std::thread worker;
    wixal::bridge::call_handler(
        [&](ReplyChannel r) {
            worker = std::thread([r = std::move(r)]() mutable { std::move(r).resolve("later"); });
        },
        replies.sink());
    worker.join();
    ASSERT_EQ(replies.got.size(), 1u);
    EXPECT_EQ(replies.got[0].value, json("later"));

    // Dropped unsettled on that thread after the handler returned: rejected.
    Replies dropped;
    wixal::bridge::call_handler(
        [&](ReplyChannel r) { worker = std::thread([r = std::move(r)] {}); }, dropped.sink());
    worker.join();
    ASSERT_EQ(dropped.got.size(), 1u);
    EXPECT_EQ(dropped.got[0].value, json(abandoned));
}
