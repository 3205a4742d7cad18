#pragma once

// Counts the calls of the global allocation functions made by the current
// thread while a ScopedAllocationCount is alive, and the bytes they asked for,
// at the C allocator (MallocCounter.cpp), which every allocation of the
// process reaches: operator new, the framework's heap blocks, which call
// malloc themselves, and whatever a loaded plug-in module allocates.
// AllocationCount.cpp keeps the count.
//
// AllocationFailure.cpp makes operator new fail, as an exhausted heap would,
// while a ScopedAllocationFailure is alive.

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
