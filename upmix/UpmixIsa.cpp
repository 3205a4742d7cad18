/*
 * Names each instruction-set path, tells whether this CPU can run it, and picks the path a model
 * uses. The choice tries an environment override first, then the widest supported set, then SSE2.
 */
#include "UpmixIsa.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

const char* upmixIsaName (UpmixIsa isa) noexcept
{
    switch (isa)
    {
        case UpmixIsa::sse2:
            return "sse2";
        case UpmixIsa::avx2:
            return "avx2";
        case UpmixIsa::avx512:
            return "avx512";
    }
    // Reached only for a value outside the enum's three names; it falls back to the path every
    // x86-64 CPU has.
    return "sse2";
}

bool cpuSupportsUpmixIsa (UpmixIsa isa) noexcept
{
    // __builtin_cpu_supports also checks that the operating system saves the
    // wider registers.
    switch (isa)
    {
        case UpmixIsa::sse2:
            return true;
        case UpmixIsa::avx2:
            return __builtin_cpu_supports ("avx2");
        case UpmixIsa::avx512:
            return __builtin_cpu_supports ("avx512f");
    }
    return false;
}

UpmixIsa chooseUpmixIsa() noexcept
{
    // An unknown name, or one this CPU cannot run, is ignored and the search below decides.
    if (const char* wanted = std::getenv ("OVELLE_UPMIX_ISA"))
        for (const auto isa : allUpmixIsas)
            if (std::strcmp (wanted, upmixIsaName (isa)) == 0 && cpuSupportsUpmixIsa (isa))
                return isa;

    // Tried widest first, so a CPU with AVX-512F gets it even though it also supports AVX2.
    for (const auto isa : { UpmixIsa::avx512, UpmixIsa::avx2 })
        if (cpuSupportsUpmixIsa (isa))
            return isa;

    return UpmixIsa::sse2;
}
