// The colours of an area, summed up for an area pick: per channel, the median and the 2nd and
// 98th percentiles of the area's values, and the tolerance that reaches from the median to both.
// Counted in one histogram per channel, so a whole 4K frame costs one pass and no sorting.
//
// Percentiles are nearest-rank: of n values in ascending order, counted from 1, the p-th
// percentile is the value at rank ceil(p * n / 100). The median is the 50th percentile, so for an
// even count it is the lower of the two middle values. At most ceil(0.02 n) - 1 values lie below
// the 2nd percentile and at most n - ceil(0.98 n) above the 98th: under 2% each side, which is
// what keeps a few stray pixels from widening the tolerance.
#ifndef ORMELT_HOST_BASE_AREA_STATISTICS_H
#define ORMELT_HOST_BASE_AREA_STATISTICS_H

#include <array>
#include <cstddef>
#include <cstdint>

struct ChannelHistograms {
    std::array<std::array<uint64_t, 256>, 3> counts{}; // red, green, blue
    uint64_t pixels = 0;

    // Counts `count` pixels of 3 bytes each, the red byte at `red`, green at 1, blue at `blue`
    // (0 and 2 for RGB, 2 and 0 for the editor's BGR).
    void add(const uint8_t *pixels_bytes, size_t count, int red, int blue);
};

struct ChannelSpread {
    int median = 0;
    int low = 0;  // 2nd percentile
    int high = 0; // 98th percentile
    // The widest reach from the median that the inclusive test |v - median| <= t must cover to
    // take every value from `low` to `high`.
    int tolerance() const {
        return median - low > high - median ? median - low : high - median;
    }
};

// The value at nearest rank ceil(percent * n / 100) of the counted values; 0 for no values.
int nearest_rank_percentile(const std::array<uint64_t, 256> &counts, uint64_t n, int percent);

// Red, green and blue in that order. All zeros for no pixels.
std::array<ChannelSpread, 3> spread_of(const ChannelHistograms &histograms);

#endif
