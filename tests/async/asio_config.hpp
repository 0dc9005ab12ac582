#pragma once
// Whether Asio took the standard aligned allocation in one translation unit.

namespace asio_config {

bool seen_with_asio_first();
bool seen_after_std();

}  // namespace asio_config
