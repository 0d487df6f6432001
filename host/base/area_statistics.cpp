/*
 * Fills one 256-bin histogram per channel from packed 3-byte pixels, then reads each channel's
 * median, 2nd and 98th percentiles off the counts by walking the bins upward until the running
 * total reaches the wanted rank. add() may be called on several runs of pixels before spread_of().
 */
#include "host/base/area_statistics.h"

void ChannelHistograms::add(const uint8_t *pixels_bytes, size_t count, int red, int blue) {
    auto &r = counts[0];
    auto &g = counts[1];
    auto &b = counts[2];
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *p = pixels_bytes + 3 * i;
        ++r[p[red]];
        ++g[p[1]];
        ++b[p[blue]];
    }
    pixels += count;
}

int nearest_rank_percentile(const std::array<uint64_t, 256> &counts, uint64_t n, int percent) {
    if (n == 0) return 0;
    // ceil(percent * n / 100), at least 1; n is at most a frame's pixels, far from overflowing.
    uint64_t rank = (uint64_t(percent) * n + 99) / 100;
    if (rank == 0) rank = 1;
    uint64_t seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += counts[size_t(v)];
        // Example: 3 values at 0 and 2 at 1, n = 5, percent 50 gives rank (250 + 99) / 100 = 3;
        // the running total reaches 3 at v = 0, so the median is 0.
        if (seen >= rank) return v;
    }
    return 255;
}

std::array<ChannelSpread, 3> spread_of(const ChannelHistograms &histograms) {
    std::array<ChannelSpread, 3> spread{};
    for (size_t c = 0; c < 3; ++c) {
        const auto &counts = histograms.counts[c];
        spread[c].median = nearest_rank_percentile(counts, histograms.pixels, 50);
        spread[c].low = nearest_rank_percentile(counts, histograms.pixels, 2);
        spread[c].high = nearest_rank_percentile(counts, histograms.pixels, 98);
    }
    return spread;
}
