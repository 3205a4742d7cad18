#pragma once

// Counts the calls of the global allocation functions made by the current
// thread while a ScopedAllocationCount is alive, and the bytes they asked for.
// AllocationCounter.cpp counts at operator new; MallocCounter.cpp counts at the
// C allocator beneath it, which also sees what a loaded plug-in module and
// JUCE's HeapBlock allocate. A program links one of the two, and
// AllocationCount.cpp, which keeps the count.
//
// AllocationCounter.cpp also makes allocations fail, as an exhausted heap
// would, while a ScopedAllocationFailure is alive.

#include <cstddef>

// What either counter calls for every allocation it sees.
void noteAllocation (std::size_t size) noexcept;

class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept;
    ~ScopedAllocationCount();

    std::size_t getCount() const noexcept;
    std::size_t getBytes() const noexcept;

private:
    std::size_t countAtStart;
    std::size_t bytesAtStart;
};

// From the current thread's allocation number failFrom on (counted from 0
// while it lives), every allocation through the global allocation functions
// throws std::bad_alloc (the nothrow forms give nullptr).
class ScopedAllocationFailure
{
public:
    explicit ScopedAllocationFailure (std::size_t failFrom) noexcept;
    ~ScopedAllocationFailure();

    // Whether any allocation failed.
    bool failedAny() const noexcept;
};
