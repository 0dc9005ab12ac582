#pragma once
// The icon that the shell gives every window naming none of its own.
#include "wixal/app.hpp"

namespace vostrel {

// 16x16 RGBA, rows top to bottom (1,024 bytes): the 16x16 image of
// icons/icon.ico, extracted when the program is built.
wixal::Icon default_window_icon();

}  // namespace vostrel
