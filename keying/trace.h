// Diagnostic trace lines on standard output. Each line goes out as one write of its bytes; texts
// are Shift-JIS. Where the process has no usable standard output the lines are dropped unformatted.
#ifndef ORMELT_KEYING_TRACE_H
#define ORMELT_KEYING_TRACE_H

#include <cstddef>

bool trace_enabled();
void trace_write(const char *text, size_t length);

// "%03d, %03d => %d\n": a region's first pixel and its pixel count.
void trace_region(int x, int y, int count);
// "閾値内\n": the region just traced is below the range threshold.
void trace_below_threshold();
// "fff\n": the fill's seed ring wrapped.
void trace_ring_wrap();

#endif
