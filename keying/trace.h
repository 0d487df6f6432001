// Diagnostic trace lines on standard output. Texts are Shift-JIS. Where the process has no usable
// standard output the lines are dropped unformatted.
//
// Region lines come in bursts of up to millions per frame, so they are gathered in a fixed buffer
// of the engine state's own and handed to stdio whole lines at a time; trace_flush hands over what
// is gathered. Every other line first flushes the gathered ones, so the order on standard output
// is the order of the calls. stdio writes each hand-over whole, so engine states on different
// threads never split each other's lines.
#ifndef ORMELT_KEYING_TRACE_H
#define ORMELT_KEYING_TRACE_H

#include <cstddef>

// Lines gathered and not yet handed over: always whole lines.
constexpr size_t kTraceBufferBytes = 16384;
struct TRACE_LINES {
    char bytes[kTraceBufferBytes];
    size_t length;
};

bool trace_enabled();
// Writes one line at once, after any gathered lines.
void trace_write(TRACE_LINES *lines, const char *text, size_t length);
// Hands the gathered lines to standard output.
void trace_flush(TRACE_LINES *lines);

// "%03d, %03d => %d\n": a region's first pixel and its pixel count. Gathered.
void trace_region(TRACE_LINES *lines, int x, int y, int count);
// "閾値内\n": the region just traced is below the range threshold. Gathered.
void trace_below_threshold(TRACE_LINES *lines);
// "fff\n": the fill's seed ring wrapped.
void trace_ring_wrap(TRACE_LINES *lines);

#endif
