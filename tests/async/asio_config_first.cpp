// Asio before any standard header: the order async.hpp itself uses.
#include "wixal/async.hpp"

#include "asio_config.hpp"

namespace asio_config {

bool seen_with_asio_first() {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
    return true;
#else
    return false;
#endif
}

}  // namespace asio_config
