#pragma once

// Counts the calls of the global allocation functions made by the current
// thread while a ScopedAllocationCount is alive.

#include <cstddef>

class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept;
    ~ScopedAllocationCount();

    std::size_t getCount() const noexcept;

private:
    std::size_t countAtStart;
};
