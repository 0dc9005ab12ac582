#pragma once
// Handing things to the desktop, outside the web view.
#include <string_view>

#include "wixal/result.hpp"

namespace wixal {

// Starts the desktop's default handler for what `path` names (for a folder,
// normally a file manager), passing it as a file URI made from the path's
// bytes, so nothing in the name is read as an option or a URL. Returns once
// the handler has been started (for one started over the session bus, once
// the bus has answered), never waiting for it to end, and after 5 s at most:
// a hand-over still going on then is an error. Otherwise the error is the
// launcher's own text. Call it on the UI thread.
Result<void> open_with_default_handler(std::string_view path);

}  // namespace wixal
