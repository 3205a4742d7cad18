#pragma once

// Counts calls of the global allocation functions in the test process, so a
// test can show that a real-time path allocates nothing. Linking
// AllocationCounter.cpp replaces the global operator new and delete.

#include <cstddef>

std::size_t globalAllocationCount() noexcept;

class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept
        : start (globalAllocationCount())
    {
    }

    std::size_t allocations() const noexcept { return globalAllocationCount() - start; }

private:
    std::size_t start;
};
