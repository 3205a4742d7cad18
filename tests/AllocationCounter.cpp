/*
 * Replaces every global operator new and delete form. Each new form goes through allocate or
 * allocateAligned. These add to per-thread totals while a ScopedAllocationCount on that thread has
 * counting on, then take the memory from malloc or aligned_alloc. Every delete form hands the
 * memory back to free, which accepts memory from either. A scope snapshots the totals when it is
 * built and reports the growth since then.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Per-thread, so allocations on other threads never enter this thread's count.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t allocatedBytes = 0;

void* allocate (std::size_t size)
{
    if (counting)
    {
        ++allocations;
        allocatedBytes += size;
    }
    // malloc(0) may give nullptr, which would look like exhaustion, so zero bytes are asked for as
    // one; a null result then throws, as plain new must.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (counting)
    {
        ++allocations;
        allocatedBytes += size;
    }
    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc wants a size that is a multiple of the alignment: 10 bytes at alignment 16
    // round to (10 + 15) / 16 * 16 = 16, and 0 bytes become 1 and so 16 as well.
    const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (void* p = std::aligned_alloc (align, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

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

std::size_t ScopedAllocationCount::getCount() const noexcept
{
    return allocations - countAtStart;
}

std::size_t ScopedAllocationCount::getBytes() const noexcept
{
    return allocatedBytes - bytesAtStart;
}

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
// The nothrow forms turn allocate's bad_alloc into nullptr, which is what their callers test for.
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
