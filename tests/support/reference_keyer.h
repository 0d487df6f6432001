// A plain keyer written apart from the engine, to check it: the frame's matching pixels are joined
// into 4-connected components with union-find over the whole frame, each component is measured,
// and the trace is built from the components in raster order of their first pixel. Nothing here
// is shared with keying/, so that a fault in one is not repeated in the other.
#ifndef ORMELT_TESTS_REFERENCE_KEYER_H
#define ORMELT_TESTS_REFERENCE_KEYER_H

#include <string>
#include <vector>

#include "interface/filter.h"
#include "tests/support/filter_settings.h"
#include "tests/support/pixel_frames.h"

struct ReferenceResult {
    std::vector<PIXEL> pixels; // w x h, rows of w
    std::string trace;         // the bytes the filter writes to standard output for this frame
};

// Keys `frame` (w x h pixels, rows of w) with the settings, as the filter must.
ReferenceResult reference_key(int w, int h, const std::vector<PIXEL> &frame,
                              const Settings &settings);

// The line a pick at (x, y) on `frame` writes, having picked `picked` from the cached `image`.
std::string reference_pick_line(int frame, int x, int y, PIXEL picked, const void *image);

#endif
