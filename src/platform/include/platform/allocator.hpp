#pragma once
// How much freed memory the allocator may keep. Answers of many megabytes
// are written on the task runtime's threads and freed on the GTK thread.
// Left to its defaults, glibc raises its mmap threshold to the size of each
// large block freed, so the next ones come from the answering thread's own
// arena, and gives every thread that allocates an arena of its own; each
// arena keeps its peak for the life of the process.
#include <cstddef>

namespace qm::platform {

// Blocks of this size and more are mapped on their own and returned to the
// system when freed, whichever thread frees them.
inline constexpr std::size_t LARGE_BLOCK_BYTES = 256u << 10;

// The arenas the threads share: the main one and one for all others (the
// back end's threads allocate little at once; a big answer is one block).
inline constexpr int ARENAS = 2;

// Fixes the mmap threshold at LARGE_BLOCK_BYTES (which also stops it from
// moving) and the arenas at ARENAS. Called once, first thing in the
// program, before other threads.
void bound_allocator_retention();

}  // namespace qm::platform
