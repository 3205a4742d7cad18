// Makes operator new fail on request (ScopedAllocationFailure, see
// AllocationCounter.h). It allocates through malloc, where MallocCounter.cpp
// counts, so every allocation is counted once.

#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Per-thread, so only allocations on the thread that built the scope can fail.
thread_local bool failing = false;
thread_local std::size_t allocationsBeforeFailure = 0;
thread_local bool anyFailed = false;

// Counts down to zero and then throws on every later call, since the count stays at zero: with
// failFrom 2, allocations 0 and 1 succeed, while 2 and every one after throw.
void failIfAsked()
{
    if (failing)
    {
        if (allocationsBeforeFailure == 0)
        {
            // Set before throwing, so failedAny still reports a failure that a nothrow form turns
            // into nullptr.
            anyFailed = true;
            throw std::bad_alloc();
        }
        --allocationsBeforeFailure;
    }
}

void* allocate (std::size_t size)
{
    failIfAsked();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    failIfAsked();
    const auto align = static_cast<std::size_t> (alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc wants: 40 bytes at alignment 32
    // give 64.
    const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (void* p = std::aligned_alloc (align, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

ScopedAllocationFailure::ScopedAllocationFailure (std::size_t failFrom) noexcept
{
    failing = true;
    allocationsBeforeFailure = failFrom;
    // Cleared for each scope, so failedAny speaks only of allocations made while this scope lived.
    anyFailed = false;
}

ScopedAllocationFailure::~ScopedAllocationFailure()
{
    failing = false;
}

bool ScopedAllocationFailure::failedAny() const noexcept
{
    return anyFailed;
}

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
// Gives nullptr for a requested failure as for a real one, so nothrow callers see what an
// exhausted heap would give them.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment);
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment);
}
// Every delete form uses free, which takes memory from both malloc and aligned_alloc.
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
