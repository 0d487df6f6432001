// Diagnostic trace lines on standard output. Texts are Shift-JIS. Where the process has no usable
// standard output the lines are dropped unformatted.
//
// Region lines come in bursts of up to millions per frame, so they are gathered in a fixed buffer
// and handed to stdio whole lines at a time; trace_flush hands over what is gathered. Every other
// line first flushes the gathered ones, so the order on standard output is the order of the calls.
#ifndef ORMELT_KEYING_TRACE_H
#define ORMELT_KEYING_TRACE_H

#include <cstddef>

bool trace_enabled();
// Writes one line at once, after any gathered lines.
void trace_write(const char *text, size_t length);
// Hands the gathered lines to standard output.
void trace_flush();

// "%03d, %03d => %d\n": a region's first pixel and its pixel count. Gathered.
void trace_region(int x, int y, int count);
// "閾値内\n": the region just traced is below the range threshold. Gathered.
void trace_below_threshold();
// "fff\n": the fill's seed ring wrapped.
void trace_ring_wrap();

#endif
