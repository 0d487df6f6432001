// The region pass over horizontal runs: the fast path of the frame keying.
//
// Pass one finds each row's stretches of LABEL_MATCH pixels (runs) and joins them to the runs they
// touch in the row above. A run that touches none starts a provisional region; provisional regions
// are joined with a union-find whose root is always the lowest-numbered one. Provisional regions
// are numbered in raster order of their first run, so a region's root is its first run in raster
// order and the root's first pixel is the pixel at which the plain pass's raster scan would have
// started its fill; the root keeps the region's pixel count (negated, so that a root tells itself
// from a link). Regions are traced in root order, which is the plain pass's order. Pass two finds
// the same runs again, meets the same provisional regions in the same order, and paints the runs
// of accepted regions.
//
// Only the match bits, a region table and two rows of runs are kept: the bits and a row mask in
// label_map (a row of w labels in dst_rgb's storage on the way), the rest in seed_ring's storage;
// the plain pass does not use them meanwhile. Frames whose tables do not fit, and frames one pixel
// wide (where the fill's ring wraps and traces "fff"), take the plain pass. What the pass keeps
// between calls is the engine state's run_pass (engine_state.h); every call is handed the engine
// state, whose frame is last_w x last_h.
#ifndef ORMELT_KEYING_REGION_RUNS_H
#define ORMELT_KEYING_REGION_RUNS_H

#include <cstddef>
#include <cstdint>

#include "interface/filter.h"
#include "keying/bit_rows.h"

struct ENGINE_STATE;

// One row's runs: run i covers columns [edge[2i], edge[2i + 1]). In pass one region[i] is its
// region; in pass two, whether that region is accepted.
struct ROW_RUNS {
    int32_t *edge;
    int32_t *region;
    int count;
};

// The pass's state over one frame. The tables are carved from the working storage by
// begin_region_runs; the rest is set by the calls as noted.
struct RUN_PASS {
    int32_t *region_parent; // root: minus the region's pixel count; otherwise a lower region
    int32_t *region_x;      // first pixel of the provisional region's first run
    int32_t *region_y;
    int region_count;
    ROW_RUNS rows[2]; // the row above and the current row, taking turns
    int current_row;
    // Rows equal to the row above add nothing but pixels to the same regions: they are counted, and
    // their pixels added when a different row or the end of the frame comes.
    int repeated_rows;
    int next_region;         // pass two: the next provisional region to meet
    bool any_accepted;       // pass two: whether any region is painted at all
    unsigned char *run_mask; // pass two: 1 for each pixel of an accepted region in the current row
    bool run_mask_current;   // whether run_mask shows the current row's runs
};

// Whether the tables of a w x h frame fit a seed ring of w * h seeds and its match bits w * h
// labels.
bool region_runs_fit(int w, int h);

// Pass one. Starts a frame of last_w x last_h; then rows in order from 0.
void begin_region_runs(ENGINE_STATE *engine);
// `bits` is row y of the frame's match bits, rows match_words(w) apart.
void add_row_runs(ENGINE_STATE *engine, const uint64_t *bits, int y);

// One row of labels as match bits, 64 to a word, bit i of word j for column 64 j + i; bits beyond
// w are clear.
void pack_match_bits(const signed char *labels, int w, uint64_t *bits);

// Writes the region lines in raster order of each region's first pixel, with "閾値内" after each
// region below range_threshold, and resolves every provisional region to its region.
void trace_region_runs(ENGINE_STATE *engine);

// Pass two, rows in order from 0, with the same bits as pass one (rows of them match_words(w)
// apart): composes row y into `out` from its source pixels `src`: pixels of accepted regions get
// `keyed`, every other pixel its source pixel or, with binary display, `kept`. Source pixels under
// accepted regions are not read.
void compose_row_runs(ENGINE_STATE *engine, const uint64_t *bits, int y, const PIXEL *src,
                      PIXEL *out, PIXEL keyed, PIXEL kept);

// Pass two as labels instead of pixels, rows as for compose_row_runs: sets the labels of row y's
// pixels of accepted regions to LABEL_KEYED and leaves every other label as it is.
void mark_row_runs(ENGINE_STATE *engine, const uint64_t *bits, int y, signed char *labels);

#endif
