/*
 * Runs a command handler with a reply channel and sees that the page's sink is called once. A
 * shared CallState, guarded by its mutex, records whether an answer went out and whether the
 * handler is still running; the channel's sink and the code after the handler both check it, so
 * the first to settle wins.
 */
#include "handler_call.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace wixal::bridge {

namespace {

struct CallState {
    std::mutex mutex;
    bool answered = false;
    bool in_handler = true;
    bool abandoned_in_handler = false;  // dropped before the handler returned
};

}  // namespace

void call_handler(const std::function<void(ReplyChannel)>& handler, ReplyChannel::Sink sink) {
    auto state = std::make_shared<CallState>();
    auto shared_sink = std::make_shared<ReplyChannel::Sink>(std::move(sink));
    ReplyChannel channel([state, shared_sink](CommandReply reply) {
        {
            std::lock_guard lock(state->mutex);
            // Any later reply is ignored, from whichever path it comes.
            if (state->answered) return;
            // While the handler runs, a dropped channel may be the unwinding
            // of a throw: the handler's failure is then the better answer.
            if (reply.abandoned && state->in_handler) {
                state->abandoned_in_handler = true;
                return;
            }
            state->answered = true;
        }
        (*shared_sink)(std::move(reply));
    });

    std::optional<std::string> failure;
    try {
        handler(std::move(channel));
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }

    {
        std::lock_guard lock(state->mutex);
        state->in_handler = false;
        // Done if already answered, or if the handler returned normally and never dropped the
        // channel: it is still held somewhere and may reply later.
        if (state->answered || (!failure && !state->abandoned_in_handler)) return;
        state->answered = true;
    }
    // The channel was dropped inside the handler without a throw, so the abandonment held back
    // then is sent now.
    if (!failure) return (*shared_sink)({false, ReplyChannel::abandoned_text, true});
    std::fprintf(stderr, "wixal: command handler failed: %s\n", failure->c_str());
    (*shared_sink)({false, "command handler failed: " + *failure});
}

}  // namespace wixal::bridge
