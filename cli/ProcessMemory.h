// How the process's allocator holds memory: set once at the start, and freed
// memory given back after large one-off work.
#pragma once

// With the C library's allocator, every thread that allocates while others
// do gets an arena of its own, and each arena keeps what is freed in it for
// later. A sequence runs its stages on threads of their own (the next
// frame's read, one frame's encoding, the file before going to the disk), so
// each arena would come to hold a frame's worth of memory that nothing uses.
// Limits the arenas to two; elsewhere (other allocators) it does nothing.
// Call before any thread starts.
void LimitAllocatorArenas();

// Gives back what the allocator holds free (glibc's malloc_trim; elsewhere
// nothing). After reading a large input (the decoder's many line buffers, the
// band buffers) that is tens of megabytes held for nothing while the frame
// renders and is written. Takes some milliseconds: call it after large
// one-off work only.
void ReturnFreedMemory();
