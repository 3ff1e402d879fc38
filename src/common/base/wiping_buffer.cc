/*
 * Zeroes secret bytes before their memory is freed; null or empty ranges are skipped.
 */
#include "common/base/wiping_buffer.h"

#include <string.h>

namespace zorv_pellux_common::wiping_buffer {

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

}  // namespace zorv_pellux_common::wiping_buffer
