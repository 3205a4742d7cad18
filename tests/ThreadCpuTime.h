#pragma once

// The processor time the calling thread has used, in seconds. Bounds on how
// long one piece of work may take are checked in it rather than in wall-clock
// time: a busy machine stretches the wall clock, not the work itself.

#include <time.h>

inline double threadCpuSeconds() noexcept
{
    timespec now{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1.0e-9;
}
