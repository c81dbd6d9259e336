// Room for threads under an address-space limit (ulimit -v, a grid
// scheduler's h_vmem). A thread that cannot start inside the image library's
// pools is not survivable there: its pool dereferences the missing thread,
// or waits for it forever. So before a pool is sized, the tool starts the
// threads the pool is to get itself, all at once, and gives the pool only as
// many as started; freed again at once, their stacks are what the pool's
// threads then take.
#pragma once

// Whether the process runs under an address-space limit.
bool AddressSpaceLimited();

// How many of `wanted` threads can run at once beside those running now
// (each started and ended again here). `wanted` when there is no limit.
int StartableThreads(int wanted);
