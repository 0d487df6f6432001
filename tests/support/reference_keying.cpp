/*
 * Keys a frame by marking each pixel whose three channels all lie inside background ± width, then
 * grouping marked pixels into 4-connected regions with a breadth-first search seeded in raster
 * order. Regions with fewer than track[9] pixels are left unkeyed. Each region adds its seed and
 * size to the trace. Small regions also add a fixed line. The output then paints keyed and unkeyed
 * pixels according to check[0] and check[1].
 */
#include "tests/support/reference_keying.h"

#include <cstdio>
#include <deque>
#include <utility>

namespace {

// Both bounds are inclusive, so background 115 with width 20 accepts 95 through 135. Only the low
// byte of each setting counts.
bool channel_matches(int value, int track_background, int track_width) {
    const int background = track_background & 255, width = track_width & 255;
    return background - width <= value && value <= background + width;
}

} // namespace

ReferenceResult reference_keying(int w, int h, const std::vector<PIXEL> &input, const Settings &s) {
    const std::string below = "\xE8\x87\x92\x6C\x93\xE0\n";
    std::vector<int> match(size_t(w) * h), keyed(size_t(w) * h, 0), seen(size_t(w) * h, 0);
    for (size_t i = 0; i < match.size(); ++i)
        match[i] = channel_matches(input[i].r, s.track[0], s.track[3]) &&
                   channel_matches(input[i].g, s.track[1], s.track[4]) &&
                   channel_matches(input[i].b, s.track[2], s.track[5]);

    ReferenceResult result;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each seed is the first unvisited matching pixel in raster order. That is the
            // topmost, then leftmost, pixel of its region, and `seen` keeps every pixel in one
            // region only.
            if (!match[size_t(y) * w + x] || seen[size_t(y) * w + x]) continue;
            std::vector<size_t> region;
            std::deque<std::pair<int, int>> queue{{x, y}};
            // Marking on enqueue rather than on dequeue stops two neighbours from queuing the same
            // pixel twice.
            seen[size_t(y) * w + x] = 1;
            while (!queue.empty()) {
                auto [px, py] = queue.front();
                queue.pop_front();
                region.push_back(size_t(py) * w + px);
                const int next[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
                for (const auto &n : next) {
                    if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h) continue;
                    const size_t i = size_t(n[1]) * w + n[0];
                    if (match[i] && !seen[i]) {
                        seen[i] = 1;
                        queue.push_back({n[0], n[1]});
                    }
                }
            }
            const int count = int(region.size());
            // The fill's seed ring wraps once per fill of a whole column one pixel wide.
            const bool wraps = w == 1 && h > 1 && count == h;
            if (wraps) result.trace += "fff\n";
            char line[64];
            // A region seeded at (3, 7) with 12 pixels writes "003, 007 => 12".
            std::snprintf(line, sizeof line, "%03d, %03d => %d\n", x, y, count);
            result.trace += line;
            // Regions under the threshold stay unkeyed, so they pass through, or show as the
            // unkeyed mask colour.
            if (count < s.track[9]) {
                result.trace += below;
                if (wraps) result.trace += "fff\n";
            } else {
                for (size_t i : region)
                    keyed[i] = 1;
            }
        }

    const bool display = s.check[0] != 0, invert = s.check[1] != 0;
    const PIXEL white = rgb(255, 255, 255), black = rgb(0, 0, 0);
    // Keyed pixels take black (white when inverted) in display mode, or else the colour in
    // track[6..8]. Unkeyed pixels take the opposite mask colour in display mode, or else their
    // input.
    for (size_t i = 0; i < input.size(); ++i) {
        if (keyed[i])
            result.pixels.push_back(display ? (invert ? white : black)
                                            : rgb(s.track[6], s.track[7], s.track[8]));
        else
            result.pixels.push_back(display ? (invert ? black : white) : input[i]);
    }
    return result;
}
