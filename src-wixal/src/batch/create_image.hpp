#pragma once
// START and STOP of a batch. Neither suspends; both may block briefly on the
// slot's mutex.
#include "arguments/command_args.hpp"

namespace vostrel {

void create_image(CreateImageArgs args);
void stop_image();

}  // namespace vostrel
