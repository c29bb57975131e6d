/*
 * Caps malloc's arenas and fixes the size from which blocks are mmapped.
 */
#include "platform/allocator.hpp"

#include <malloc.h>

namespace qm::platform {

void bound_allocator_retention() {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BLOCK_BYTES));
  mallopt(M_ARENA_MAX, ARENAS);
}

}  // namespace qm::platform
