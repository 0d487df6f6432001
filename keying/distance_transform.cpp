// Two raster passes, as for any metric whose unit ball is the 3 x 3 neighbourhood or its cross:
// downwards each pixel takes the rows above and the pixels to its left, upwards the rows below and
// the pixels to its right. Each pass works a row at a time in two loops: what the neighbouring
// row gives (no dependency between pixels, so the loop vectorises), then the run along the row.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "keying/matte_steps.h"
#include "keying/vector_clones.h"

namespace {

// The smaller of three neighbours above or below, or the one straight across; one step further.
inline uint16_t from_near(const uint16_t *near, int x, bool diagonals, uint16_t cap) {
    uint16_t m = near[x];
    if (diagonals) m = std::min(m, std::min(near[x - 1], near[x + 1]));
    return std::min<uint16_t>(cap, uint16_t(m + 1));
}

// Distances a row gets from the row next to it (`near`, already final for this pass) and its own
// sources; `near` null for the first row of the pass. The first and last pixels have one
// diagonal neighbour only, so the loop between them has no branches.
template <bool FromKeyed, bool Diagonals>
ORMELT_VECTOR_CLONES void take_from_row(const unsigned char *amount, const uint16_t *near, int w,
                                        uint16_t cap, uint16_t *out) {
    auto source = [&](int x) { return (amount[x] == MATTE_KEYED) == FromKeyed; };
    if (!near) {
        for (int x = 0; x < w; ++x)
            out[x] = source(x) ? 0 : cap;
        return;
    }
    auto edge = [&](int x) {
        uint16_t m = near[x];
        if (Diagonals && x > 0) m = std::min(m, near[x - 1]);
        if (Diagonals && x + 1 < w) m = std::min(m, near[x + 1]);
        out[x] = source(x) ? 0 : std::min<uint16_t>(cap, uint16_t(m + 1));
    };
    edge(0);
    for (int x = 1; x + 1 < w; ++x) {
        uint16_t m = near[x];
        if (Diagonals) m = std::min(m, std::min(near[x - 1], near[x + 1]));
        const uint16_t further = std::min<uint16_t>(cap, uint16_t(m + 1));
        out[x] = source(x) ? 0 : further;
    }
    if (w > 1) edge(w - 1);
}

// The upward pass's row: the smaller of what the downward pass left and what the row below gives.
template <bool Diagonals>
ORMELT_VECTOR_CLONES void keep_smaller_from_row(const uint16_t *below, int w, uint16_t cap,
                                                uint16_t *row) {
    auto edge = [&](int x) {
        uint16_t m = below[x];
        if (Diagonals && x > 0) m = std::min(m, below[x - 1]);
        if (Diagonals && x + 1 < w) m = std::min(m, below[x + 1]);
        row[x] = std::min(row[x], std::min<uint16_t>(cap, uint16_t(m + 1)));
    };
    edge(0);
    for (int x = 1; x + 1 < w; ++x) {
        uint16_t m = below[x];
        if (Diagonals) m = std::min(m, std::min(below[x - 1], below[x + 1]));
        row[x] = std::min(row[x], std::min<uint16_t>(cap, uint16_t(m + 1)));
    }
    if (w > 1) edge(w - 1);
}

// Whether the four distances from row[x] on are all `value`.
inline bool four_are(const uint16_t *row, int x, uint64_t four_values) {
    uint64_t four;
    std::memcpy(&four, row + x, sizeof four);
    return four == four_values;
}

// Keeps the distances `row` already has, and also those from the row's own pixels, a step
// further each pixel, left to right or right to left. Where nothing is carried (`cap`) past
// pixels at `cap`, or a run of sources (0) goes on, nothing changes: those stretches are passed
// over four pixels at a time, so that rows far from any edge cost little.
void run_along_row(uint16_t *row, int w, bool rightwards, uint16_t cap) {
    const uint64_t four_caps = 0x0001000100010001ull * cap;
    uint16_t carried = cap;
    const int step = rightwards ? 1 : -1;
    int x = rightwards ? 0 : w - 1;
    // The four pixels from x on in the direction of the run, as one word from their lowest.
    auto four_from = [&](int at) { return rightwards ? at : at - 3; };
    auto four_fit = [&](int at) { return rightwards ? at + 4 <= w : at - 3 >= 0; };
    while (rightwards ? x < w : x >= 0) {
        if (carried == cap) {
            while (four_fit(x) && four_are(row, four_from(x), four_caps))
                x += 4 * step;
        } else if (carried == 1 && row[x] == 0) {
            while (four_fit(x) && four_are(row, four_from(x), 0))
                x += 4 * step;
        }
        if (!(rightwards ? x < w : x >= 0)) break;
        carried = std::min<uint16_t>(row[x], carried);
        row[x] = carried;
        carried = std::min<uint16_t>(cap, uint16_t(carried + 1));
        x += step;
    }
}

template <bool FromKeyed, bool Diagonals>
void transform(const unsigned char *amount, int w, int h, uint16_t cap, uint16_t *distance) {
    const size_t stride = size_t(w);
    for (int y = 0; y < h; ++y) {
        uint16_t *row = distance + size_t(y) * stride;
        take_from_row<FromKeyed, Diagonals>(amount + size_t(y) * stride,
                                            y > 0 ? row - stride : nullptr, w, cap, row);
        run_along_row(row, w, true, cap);
    }
    for (int y = h - 1; y >= 0; --y) {
        uint16_t *row = distance + size_t(y) * stride;
        if (y + 1 < h) keep_smaller_from_row<Diagonals>(row + stride, w, cap, row);
        run_along_row(row, w, false, cap);
    }
}

} // namespace

void distance_transform(const unsigned char *amount, bool from_keyed, int w, int h,
                        MATTE_METRIC metric, uint16_t cap, uint16_t *distance) {
    const bool diagonals = metric == MATTE_CHESSBOARD;
    if (from_keyed && diagonals)
        transform<true, true>(amount, w, h, cap, distance);
    else if (from_keyed)
        transform<true, false>(amount, w, h, cap, distance);
    else if (diagonals)
        transform<false, true>(amount, w, h, cap, distance);
    else
        transform<false, false>(amount, w, h, cap, distance);
}
