// Standard headers before Asio, as most files of the program have them.
#include <cstdlib>
#include <string>

#include "wixal/async.hpp"

#include "asio_config.hpp"

namespace asio_config {

bool seen_after_std() {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
    return true;
#else
    return false;
#endif
}

}  // namespace asio_config
