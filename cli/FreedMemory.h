// Memory the program has freed, given back to the system. The C library keeps
// freed blocks for the next allocation; after reading a large input (the
// decoder's many line buffers, the band buffers) that is tens of megabytes
// held for nothing while the frame renders and is written.
#pragma once

// Gives back what the allocator holds free (glibc's malloc_trim; elsewhere
// nothing). Takes some milliseconds: call it after large one-off work only.
void ReturnFreedMemory();
