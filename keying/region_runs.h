// The region pass over horizontal runs: the fast path of the frame keying.
//
// Each row's stretches of LABEL_MATCH pixels (runs) are numbered in raster order and joined to the
// runs they touch in the row above with a union-find whose root is always the lowest-numbered run.
// The root of a region is therefore its first run in raster order, and its first pixel is the
// region's first pixel: the one at which the raster scan of the plain pass would have started its
// fill. The root keeps the region's pixel count (negated, so that a root tells itself from a link).
// Regions are traced in root order, which is the plain pass's order, and rows are then composed run
// by run instead of pixel by pixel.
//
// The run tables live in seed_ring's storage, which the fill does not use meanwhile. Storage is
// checked by region_runs_fit; frames that do not fit, and frames one pixel wide (where the fill's
// ring wraps and traces "fff"), take the plain pass.
#ifndef ORMELT_KEYING_REGION_RUNS_H
#define ORMELT_KEYING_REGION_RUNS_H

#include "plugin/filter.h"

// Whether the run tables of a w x h frame fit the seed ring of w * h seeds.
bool region_runs_fit(int w, int h);

// Starts a frame of last_w x last_h.
void begin_region_runs();

// Adds the runs of row y (rows in order from 0), read from its labels, joining them to row y - 1.
void add_row_runs(const signed char *labels, int y);

// Writes the region lines in raster order of each region's first pixel, with "閾値内" after each
// region below range_threshold, and resolves every run to its region.
void trace_region_runs();

// Composes row y of the output from row y of the source: accepted runs get `keyed`, every other
// pixel the source pixel or, with binary display, `kept`.
void compose_row_runs(int y, const PIXEL *src, PIXEL *dst, PIXEL keyed, PIXEL kept);

#endif
