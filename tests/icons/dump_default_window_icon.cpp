// Writes the linked default window icon as "<width> <height>\n" + RGBA bytes,
// for the Python check against an independent decoder.
#include <cstdio>

#include "icon/default_window_icon.hpp"

int main() {
    const wixal::Icon icon = vostrel::default_window_icon();
    std::printf("%u %u\n", icon.width, icon.height);
    std::fwrite(icon.rgba.data(), 1, icon.rgba.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
