#pragma once
// The one handler of the page's command calls.
#include "wixal/command.hpp"

namespace vostrel {

// Settles the call before returning (greet, open_folder_dialog, unknown
// names) or hands it to a task on the shared run time.
void dispatch_command(wixal::CommandCall call);

}  // namespace vostrel
