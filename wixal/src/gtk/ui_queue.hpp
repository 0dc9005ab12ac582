#pragma once
// The one door onto the UI thread (the thread running the default GLib main
// context), callable from any thread. Work posted from one thread runs in the
// order posted, whatever it is (reply, event).
#include <functional>

namespace wixal::gtk {

void post_to_ui(std::function<void()> work);

}  // namespace wixal::gtk
