// The per-thread count behind ScopedAllocationCount, which MallocCounter.cpp
// feeds.

#include "AllocationCounter.h"

namespace
{
// Per-thread totals that only grow and are never reset; a scope reads them as differences from its
// snapshot.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t allocatedBytes = 0;
} // namespace

// Adds only while counting is on, between a ScopedAllocationCount's construction and its
// destruction on this thread.
void noteAllocation (std::size_t size) noexcept
{
    if (counting)
    {
        ++allocations;
        allocatedBytes += size;
    }
}

ScopedAllocationCount::ScopedAllocationCount() noexcept
    : countAtStart (allocations)
    , bytesAtStart (allocatedBytes)
{
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount()
{
    counting = false;
}

// With 3 allocations before the scope and 7 now, this gives 4.
std::size_t ScopedAllocationCount::getCount() const noexcept
{
    return allocations - countAtStart;
}

std::size_t ScopedAllocationCount::getBytes() const noexcept
{
    return allocatedBytes - bytesAtStart;
}
