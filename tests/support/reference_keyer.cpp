/*
 * Works out, for one frame, what the keying filter must output and write. Pixels matching the
 * track bars' box on all three channels are grouped into regions, each region below the range
 * threshold is rejected, and the trace and output pixels follow from that; reference_pick_line
 * formats a colour pick's line.
 */
#include "tests/support/reference_keyer.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

// Appended to the trace after the line of each region below the threshold.
const char kBelowThreshold[] = "\xE8\x87\x92\x6C\x93\xE0\n"; // 閾値内

// Track bars count by the low 8 bits of their value.
int low_byte(int value) {
    // A bar value of 300 counts as 44, and -1 as 255.
    return int(unsigned(value) & 0xFFu);
}

bool channel_matches(int value, int track_background, int track_width) {
    // Inclusive: background 100 with width 10 matches values 90 to 110; the pixel value itself is
    // not reduced.
    return std::abs(value - low_byte(track_background)) <= low_byte(track_width);
}

struct Components {
    std::vector<size_t> parent;

    explicit Components(size_t n) : parent(n) {
        for (size_t i = 0; i < n; ++i)
            parent[i] = i;
    }
    size_t root(size_t i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    }
    void join(size_t a, size_t b) {
        a = root(a);
        b = root(b);
        // The smaller root always wins, so each component's root is its first pixel in raster
        // order, which is where the trace loop meets it.
        if (a < b)
            parent[b] = a;
        else if (b < a)
            parent[a] = b;
    }
};

std::string region_line(size_t x, size_t y, size_t count) {
    char line[64];
    // Coordinates pad to three digits, counts do not: x 5, y 12, count 40 gives "005, 012 => 40".
    const int n =
        std::snprintf(line, sizeof line, "%03d, %03d => %d\n", int(x), int(y), int(count));
    return std::string(line, size_t(n));
}

} // namespace

ReferenceResult reference_key(int w, int h, const std::vector<PIXEL> &frame,
                              const Settings &settings) {
    const auto &t = settings.track;
    const size_t width = w > 0 ? size_t(w) : 0, height = h > 0 ? size_t(h) : 0;
    const size_t n = width * height;

    std::vector<bool> matches(n);
    for (size_t i = 0; i < n; ++i) {
        const PIXEL p = frame[i];
        matches[i] = channel_matches(p.r, t[TRACK_BG_R], t[TRACK_DIFF_R]) &&
                     channel_matches(p.g, t[TRACK_BG_G], t[TRACK_DIFF_G]) &&
                     channel_matches(p.b, t[TRACK_BG_B], t[TRACK_DIFF_B]);
    }

    Components components(n);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const size_t i = y * width + x;
            if (!matches[i]) continue;
            // Joining only right and down neighbours covers 4-connectivity, since each left and up
            // pair is joined from its other pixel.
            if (x + 1 < width && matches[i + 1]) components.join(i, i + 1);
            if (y + 1 < height && matches[i + width]) components.join(i, i + width);
        }

    std::vector<size_t> size(n, 0);
    // Every matching pixel counts at its component's root, so size[r] is the whole region's pixel
    // count.
    for (size_t i = 0; i < n; ++i)
        if (matches[i]) ++size[components.root(i)];

    // The engine's fill queues one seed per row in a frame one pixel wide; its seed ring holds
    // w * h seeds, so it wraps exactly when such a region covers the whole column.
    const auto ring_wraps = [&](size_t count) { return width == 1 && height >= 2 && count == n; };

    ReferenceResult result;
    std::vector<bool> accepted(n, false), traced(n, false);
    for (size_t i = 0; i < n; ++i) {
        if (!matches[i]) continue;
        const size_t r = components.root(i);
        if (traced[r]) continue;
        traced[r] = true;
        // Example: a 1x3 frame that all matches is one region of 3 = n pixels, so "fff" comes
        // before its region line.
        if (ring_wraps(size[r])) result.trace += "fff\n";
        result.trace += region_line(i % width, i / width, size[r]);
        // A negative threshold accepts every region; a count beyond INT_MAX cannot occur here.
        const long long threshold = t[TRACK_RANGE_THRESHOLD];
        if (static_cast<long long>(size[r]) < threshold) {
            result.trace += kBelowThreshold;
            // The region is filled a second time to clear it, and wraps the ring again.
            if (ring_wraps(size[r])) result.trace += "fff\n";
        } else {
            accepted[r] = true;
        }
    }

    const bool display = settings.check[CHECK_BINARY_DISPLAY] != 0;
    const bool invert = settings.check[CHECK_BINARY_INVERT] != 0;
    const PIXEL white = rgb(255, 255, 255), black = rgb(0, 0, 0);
    result.pixels.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // A matching pixel in a rejected region is not keyed and keeps its colour or shows as
        // unkeyed.
        const bool keyed = matches[i] && accepted[components.root(i)];
        // With display off, keyed pixels take the replacement colour from the bars' low bytes;
        // with it on, keyed pixels are black and others white, and invert swaps the two.
        if (!display)
            result.pixels[i] = keyed ? rgb(low_byte(t[TRACK_REPL_R]), low_byte(t[TRACK_REPL_G]),
                                           low_byte(t[TRACK_REPL_B]))
                                     : frame[i];
        else
            result.pixels[i] = keyed != invert ? black : white;
    }
    return result;
}

std::string reference_pick_line(int frame, int x, int y, PIXEL picked, const void *image) {
    char line[160];
    std::snprintf(line, sizeof line, "frame:[%d]  x:%d  y:%d  => (%d, %d, %d)  %p\n", frame, x, y,
                  picked.r, picked.g, picked.b, image);
    return line;
}
