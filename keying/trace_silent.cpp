// The trace functions of builds that write nothing to standard output: the engine's callers of
// trace_enabled() then skip the work of tracing too.
#include "keying/trace.h"

bool trace_enabled() {
    return false;
}

void trace_write(const char *, size_t) {}

void trace_flush() {}

void trace_region(int, int, int) {}

void trace_below_threshold() {}

void trace_ring_wrap() {}
