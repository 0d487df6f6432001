// The frame keying written plainly from its description, as the yardstick for the engine's fast
// paths: every label in a vector, regions found by a breadth-first search in raster order.
#ifndef ORMELT_TESTS_REFERENCE_KEYING_H
#define ORMELT_TESTS_REFERENCE_KEYING_H

#include <string>
#include <vector>

#include "tests/support/pixel_frames.h"

struct ReferenceResult {
    std::vector<PIXEL> pixels; // w x h
    std::string trace;
};

// Keys `input` (w x h pixels, rows of w) with `settings`, as the editor would see it with
// pass-through conversions.
ReferenceResult reference_keying(int w, int h, const std::vector<PIXEL> &input,
                                 const Settings &settings);

#endif
