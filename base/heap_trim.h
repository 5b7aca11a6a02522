// Handing the heap's free memory back to the system after a burst of work.
//
// The allocator keeps what a thread frees for that thread's heap to use
// again. Work that allocates megabytes for a moment on many threads at once
// (the replay and first frames of shells being restored) leaves that much
// resident long after, though nothing uses it; trimming gives back every
// free page of every heap.
#pragma once

#include <chrono>

namespace norvo::base {

// How long after a request the heap is trimmed; requests meanwhile join it.
inline constexpr std::chrono::milliseconds kHeapTrimDelay{1000};

// Trims the heap once, kHeapTrimDelay from now, on a thread of its own,
// unless a trim is already due. Safe from any thread.
void trimHeapSoon();

}  // namespace norvo::base
