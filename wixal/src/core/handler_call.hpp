#pragma once
// One page call handed to a handler, settled exactly once whatever the
// handler does. Free of GTK, so that it can be tested alone.
#include <functional>

#include "wixal/command.hpp"

namespace wixal::bridge {

// Hands `handler` a channel over `sink`. The call settles once:
//  - with the handler's own reply, now or later, from any thread;
//  - if the handler throws before replying, with "command handler failed: "
//    and the exception's text, even when the channel was dropped on the way;
//  - if the channel is dropped unsettled, with the channel's own rejection.
void call_handler(const std::function<void(ReplyChannel)>& handler, ReplyChannel::Sink sink);

}  // namespace wixal::bridge
