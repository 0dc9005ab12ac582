#pragma once
// Shows an existing folder in the desktop's default handler for folders.
#include <string_view>

#include "wixal/result.hpp"

namespace vostrel {

// Blocks until the launcher has handed the folder over. Fails with
// "Invalid path provided" when `output_path` is not a folder (nothing is
// started then), or "Failed to open folder: ..." when the launcher cannot be
// started or reports failure.
wixal::Result<void> open_folder_dialog(std::string_view output_path);

}  // namespace vostrel
