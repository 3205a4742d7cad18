// ScopedAllocationCount (AllocationCounter.h) counted at the C allocator
// instead of at operator new. Every allocation of the process reaches it:
// operator new, which calls malloc, JUCE's HeapBlock, which calls malloc
// itself, and whatever a plug-in module loaded into the process allocates.
// A program links this file beside AllocationCount.cpp.
//
// Under AddressSanitizer the sanitizer owns malloc: a definition here would
// hand it blocks it never gave out. There the hook it calls for each of its
// own allocations does the counting, so the count means the same in both
// builds.

#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define OVELLE_COUNT_AT_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVELLE_COUNT_AT_SANITIZER 1
#endif
#endif

#ifdef OVELLE_COUNT_AT_SANITIZER

extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*,
                                                                              std::size_t),
                                                          void (*freeHook) (const volatile void*));

namespace
{
// The sanitizer takes hooks only in pairs.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (
    [] (const volatile void*, std::size_t size) { noteAllocation (size); },
    [] (const volatile void*) {});
} // namespace

#else

// glibc's allocator under its own names; free stays glibc's.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* __libc_memalign (std::size_t, std::size_t);

extern "C" void* malloc (std::size_t size) noexcept
{
    noteAllocation (size);
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size) noexcept
{
    noteAllocation (count * size);
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* block, std::size_t size) noexcept
{
    if (size > 0)
        noteAllocation (size);
    return __libc_realloc (block, size);
}

extern "C" void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation (size);
    return __libc_memalign (alignment, size);
}

extern "C" void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation (size);
    return __libc_memalign (alignment, size);
}

extern "C" int posix_memalign (void** block, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    noteAllocation (size);
    void* const p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *block = p;
    return 0;
}

#endif
