// The trace functions of builds that write nothing to standard output: the engine's callers of
// trace_enabled() then skip the work of tracing too.
#include "keying/trace.h"

bool trace_enabled() {
    return false;
}

void trace_write(TRACE_LINES *, const char *, size_t) {}

void trace_flush(TRACE_LINES *) {}

void trace_region(TRACE_LINES *, int, int, int) {}

void trace_below_threshold(TRACE_LINES *) {}

void trace_ring_wrap(TRACE_LINES *) {}
