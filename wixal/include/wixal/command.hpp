#pragma once
// One command call from the page, as the shell hands it to the handler.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wixal/result.hpp"
#include "wixal/window.hpp"

namespace wixal {

struct CommandReply {
    bool resolved;  // true: resolve with `value`; false: reject with `value`
    json value;
    bool abandoned = false;  // the rejection of a channel dropped unsettled
};

// Settles one page call, at most once. Usable from any thread: the shell
// carries the reply to the UI thread. A channel dropped unsettled (a task that
// failed or ended without replying) rejects its call with `abandoned_text`,
// so that the page never waits for ever.
class ReplyChannel {
public:
    using Sink = std::function<void(CommandReply)>;
    static constexpr const char* abandoned_text = "the command ended without a reply";

    explicit ReplyChannel(Sink sink) : sink_(std::make_unique<Sink>(std::move(sink))) {}
    ReplyChannel(ReplyChannel&&) noexcept = default;
    ReplyChannel& operator=(ReplyChannel&& other) noexcept {
        if (this != &other) {
            abandon();
            sink_ = std::move(other.sink_);
        }
        return *this;
    }
    ~ReplyChannel() { abandon(); }

    void resolve(json value) && { settle({true, std::move(value)}); }
    void reject(json value) && { settle({false, std::move(value)}); }
    void settle(CommandReply reply) {
        if (auto sink = std::move(sink_)) (*sink)(std::move(reply));
    }
    bool settled() const { return !sink_; }

private:
    void abandon() noexcept {
        if (!sink_) return;
        try {
            settle({false, abandoned_text, true});
        } catch (...) {
            sink_.reset();  // a sink that cannot even reject has nothing left to tell
        }
    }

    std::unique_ptr<Sink> sink_;
};

struct CommandCall {
    Window caller_window;
    std::string command_name;
    json arguments;  // always an object
    ReplyChannel reply_channel;
};

using CommandHandler = std::function<void(CommandCall)>;

// Reads the text stored under `key`. The in-place form (std::string_view)
// borrows from `arguments`; the copying form (std::string) copies it. They
// differ only in the expected-type word of their error text.
template <class Text>
Result<Text> decode_text_argument(std::string_view command, std::string_view key,
                                  const json& arguments);

extern template Result<std::string_view> decode_text_argument<std::string_view>(
    std::string_view, std::string_view, const json&);
extern template Result<std::string> decode_text_argument<std::string>(
    std::string_view, std::string_view, const json&);

}  // namespace wixal
