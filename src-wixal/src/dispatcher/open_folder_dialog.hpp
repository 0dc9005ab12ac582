#pragma once
// Shows an existing folder in the desktop's default handler for folders.
#include <string_view>

#include "wixal/result.hpp"

namespace vostrel {

// Returns once the handler has been started with the folder; it does not wait
// for the handler to end. Fails with "Invalid path provided" when
// `output_path` is not a folder (nothing is started then), or "Failed to open
// folder: " and the launcher's text when no handler can be started.
wixal::Result<void> open_folder_dialog(std::string_view output_path);

}  // namespace vostrel
