#include "cli/ProcessMemory.h"

#include <cstdlib>  // defines __GLIBC__ with the GNU C library
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void LimitAllocatorArenas() {
#if defined(__GLIBC__)
  // The main thread's arena and one shared by all the others.
  mallopt(M_ARENA_MAX, 2);
#endif
}

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}
