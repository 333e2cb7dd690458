/*
 * Picks the thread count: a positive samplingthreads wins uncapped, otherwise the affinity mask
 * decides.
 */
#include "fractal/parallel.h"

#include <sched.h>

#include <algorithm>

int usableprocessors() {
    cpu_set_t set;
    // Also fails where the kernel's mask is larger than cpu_set_t.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(CPU_COUNT(&set), 1);
}

int samplingthreadcount() {
    return samplingthreads > 0 ? samplingthreads : usableprocessors();
}
