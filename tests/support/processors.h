// The processors a test or benchmark hands a program it starts.
#pragma once

#include <sched.h>

// The first n processors this process may run on.
inline cpu_set_t firstprocessors(int n) {
    cpu_set_t all, some;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&some);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < n; c++)
        if (CPU_ISSET(c, &all)) CPU_SET(c, &some), taken++;
    return some;
}
