/*
 * Plain records of string fields, one for the command that starts an image batch and one for the
 * preview command; the preview record has the same fields, less the caller window and the output
 * folder.
 */
#pragma once
// The argument records of the two commands that start jobs.
#include <string>

#include "wixal/window.hpp"

namespace vostrel {

struct CreateImageArgs {
    wixal::Window caller_window;
    std::string image_num;
    std::string image_format;
    std::string image_height;
    std::string image_width;
    std::string image_string;
    std::string image_exif;
    std::string image_exif_step;
    std::string output_path;
};

struct CreatePreImageArgs {
    std::string image_num;
    std::string image_format;
    std::string image_height;
    std::string image_width;
    std::string image_string;
    std::string image_exif;
    std::string image_exif_step;
};

}  // namespace vostrel
