// Two raster passes, as for any metric whose unit ball is the 3 x 3 neighbourhood or its cross:
// downwards each pixel takes the rows above and the pixels to its left, upwards the rows below and
// the pixels to its right. Each pass works a row at a time in two loops: what the neighbouring
// row gives (no dependency between pixels, so the loop vectorises), then the run along the row.
#include <algorithm>
#include <cstddef>

#include "keying/matte_steps.h"
#include "keying/vector_clones.h"

namespace {

// Distances a row gets from the row next to it (`near`, already final for this pass) and its own
// sources; `near` null for the first row of the pass.
ORMELT_VECTOR_CLONES
void take_from_row(const unsigned char *amount, bool from_keyed, const uint16_t *near, int w,
                   bool diagonals, uint16_t cap, uint16_t *out) {
    const unsigned char keyed = MATTE_KEYED;
    for (int x = 0; x < w; ++x) {
        uint16_t best = cap;
        if (near) {
            uint16_t m = near[x];
            if (diagonals) {
                if (x > 0) m = std::min(m, near[x - 1]);
                if (x + 1 < w) m = std::min(m, near[x + 1]);
            }
            best = std::min<uint16_t>(cap, uint16_t(m + 1));
        }
        const bool source = (amount[x] == keyed) == from_keyed;
        out[x] = source ? 0 : best;
    }
}

// Keeps the distances `row` already has, and also those from the row's own pixels, a step
// further each pixel: left to right, or right to left.
void run_along_row(uint16_t *row, int w, bool rightwards, uint16_t cap) {
    uint16_t carried = cap;
    if (rightwards) {
        for (int x = 0; x < w; ++x) {
            carried = std::min<uint16_t>(row[x], carried);
            row[x] = carried;
            carried = std::min<uint16_t>(cap, uint16_t(carried + 1));
        }
    } else {
        for (int x = w - 1; x >= 0; --x) {
            carried = std::min<uint16_t>(row[x], carried);
            row[x] = carried;
            carried = std::min<uint16_t>(cap, uint16_t(carried + 1));
        }
    }
}

// The upward pass's row: the smaller of what the downward pass left and what the row below gives.
ORMELT_VECTOR_CLONES
void keep_smaller_from_row(const uint16_t *below, int w, bool diagonals, uint16_t cap,
                           uint16_t *row) {
    for (int x = 0; x < w; ++x) {
        uint16_t m = below[x];
        if (diagonals) {
            if (x > 0) m = std::min(m, below[x - 1]);
            if (x + 1 < w) m = std::min(m, below[x + 1]);
        }
        row[x] = std::min<uint16_t>(row[x], std::min<uint16_t>(cap, uint16_t(m + 1)));
    }
}

} // namespace

void distance_transform(const unsigned char *amount, bool from_keyed, int w, int h,
                        MATTE_METRIC metric, uint16_t cap, uint16_t *distance) {
    const bool diagonals = metric == MATTE_CHESSBOARD;
    const size_t stride = size_t(w);
    for (int y = 0; y < h; ++y) {
        uint16_t *row = distance + size_t(y) * stride;
        take_from_row(amount + size_t(y) * stride, from_keyed, y > 0 ? row - stride : nullptr, w,
                      diagonals, cap, row);
        run_along_row(row, w, true, cap);
    }
    for (int y = h - 1; y >= 0; --y) {
        uint16_t *row = distance + size_t(y) * stride;
        if (y + 1 < h) keep_smaller_from_row(row + stride, w, diagonals, cap, row);
        run_along_row(row, w, false, cap);
    }
}
