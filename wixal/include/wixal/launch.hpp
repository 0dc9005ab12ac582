#pragma once
// Handing things to the desktop, outside the web view.
#include <string_view>

#include "wixal/result.hpp"

namespace wixal {

// Starts the desktop's default handler for what `path` names (for a folder,
// normally a file manager), passing it as a file URI made from the path's
// bytes, so nothing in the name is read as an option or a URL. Returns once
// the handler has been started, never waiting for it to end. The error is the
// launcher's own text.
Result<void> open_with_default_handler(std::string_view path);

}  // namespace wixal
