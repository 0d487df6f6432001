/*
 * Counts the cores in this process's affinity mask on Linux, or the hardware threads elsewhere,
 * never fewer than 1.
 */
#include "host/base/usable_cores.h"

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

int usable_cores() {
#ifdef __linux__
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return std::max(1, CPU_COUNT(&cores));
#endif
    return std::max(1, int(std::thread::hardware_concurrency()));
}
