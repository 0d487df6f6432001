// The engine's run-based region pass against the plain reference keyer: same pixels, same trace
// bytes, same service calls, on random frames of odd sizes, wide strides and every kind of
// setting, drawn in the patterns that steer the fast path's choices (rows repeating the row above,
// rows cut into many short runs, long runs, frames too small for its tables).
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/module_engine.h"
#include "tests/support/engine_driver.h"
#include "tests/support/reference_keyer.h"

namespace {

enum class Pattern { Speckle, Blocks, Checker, Stripes, Noise, Bands };

// Mostly colours near the default key colour, so that regions of every shape and size appear.
std::vector<PIXEL> random_frame(int w, int h, Pattern pattern, std::mt19937 &random) {
    std::vector<PIXEL> frame(size_t(w) * h);
    auto near_key = [&] {
        return rgb(100 + random() % 31, 100 + random() % 31, 100 + random() % 31);
    };
    auto any = [&] { return rgb(random() & 255, random() & 255, random() & 255); };
    const int density = int(random() % 90) + 5; // percent of key-coloured pixels
    // Bands: rows repeated in bands of a few, each band a random row.
    std::vector<PIXEL> band(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            PIXEL &p = frame[size_t(y) * w + x];
            switch (pattern) {
            case Pattern::Speckle:
                p = int(random() % 100) < density ? near_key() : any();
                break;
            case Pattern::Blocks:
                p = ((x / 3 + y / 2) * 7 + x / 5) % 3 ? near_key() : rgb(9, 9, 9);
                break;
            case Pattern::Checker:
                p = (x + y) % 2 ? near_key() : rgb(200, 10, 10);
                break;
            case Pattern::Stripes:
                p = x % 2 ? near_key() : rgb(200, 10, 10);
                break;
            case Pattern::Noise:
                p = any();
                break;
            case Pattern::Bands:
                if (y % 4 == 0)
                    band[size_t(x)] = int(random() % 100) < density ? near_key() : any();
                p = band[size_t(x)];
                break;
            }
        }
    return frame;
}

Settings random_settings(std::mt19937 &random) {
    Settings s;
    const int widths[] = {0, 1, 15, 30, 254, 255};
    const int thresholds[] = {0, 1, 2, 3, 7, 20, 1000, -5};
    for (int c = 0; c < 3; ++c) {
        s.track[size_t(TRACK_BG_R + c)] = random() % 4 ? 115 : int(random() % 300);
        s.track[size_t(TRACK_DIFF_R + c)] = random() % 3 ? 30 : widths[random() % 6];
        s.track[size_t(TRACK_REPL_R + c)] = int(random() % 256);
    }
    s.track[TRACK_RANGE_THRESHOLD] = thresholds[random() % 8];
    s.check = {int(random() % 2), int(random() % 2)};
    return s;
}

void expect_same_as_reference(const FrameGeometry &g, const std::vector<PIXEL> &frame,
                              const Settings &s, const std::string &what) {
    const ReferenceResult expected = reference_key(g.w, g.h, frame, s);
    const FrameResult actual = key_frame(func_proc, g, frame, s);
    ASSERT_TRUE(actual.returned) << what;
    EXPECT_EQ(actual.trace, expected.trace) << what;
    EXPECT_TRUE(actual.pixels == expected.pixels) << what;
    ASSERT_EQ(actual.calls.size(), size_t(2 * g.h)) << what;
    for (int y = 0; y < g.h; ++y) {
        EXPECT_EQ(actual.calls[size_t(y)].service, 'y') << what;
        EXPECT_EQ(actual.calls[size_t(y)].yc_index, ptrdiff_t(y) * g.max_w) << what;
        EXPECT_EQ(actual.calls[size_t(g.h + y)].service, 'r') << what;
        EXPECT_EQ(actual.calls[size_t(g.h + y)].yc_index, ptrdiff_t(y) * g.max_w) << what;
        EXPECT_EQ(actual.calls[size_t(g.h + y)].count, g.w) << what;
    }
}

TEST(FastPathTwin, RandomFramesKeyAsThePlainAlgorithm) {
    std::mt19937 random(20261214);
    const Pattern patterns[] = {Pattern::Speckle, Pattern::Blocks, Pattern::Checker,
                                Pattern::Stripes, Pattern::Noise,  Pattern::Bands};
    for (int round = 0; round < 400; ++round) {
        const int w = 1 + int(random() % 41), h = 1 + int(random() % 23);
        const int extra = random() % 2 ? int(random() % 9) : 0; // stride beyond the width
        const FrameGeometry g{w, h, w + extra, h + int(random() % 3)};
        const Pattern pattern = patterns[random() % 6];
        const Settings s = random_settings(random);
        expect_same_as_reference(g, random_frame(w, h, pattern, random), s,
                                 "round " + std::to_string(round) + ": " + std::to_string(w) + "x" +
                                     std::to_string(h) + " stride " + std::to_string(g.max_w));
    }
}

// Frames large enough for the run tables, in every pattern, so that each of the fast path's
// choices runs many times within one frame.
TEST(FastPathTwin, LargerFramesKeyAsThePlainAlgorithm) {
    std::mt19937 random(77);
    const std::vector<FrameGeometry> sizes = {
        {70, 40, 70, 40}, {129, 33, 131, 33}, {200, 17, 256, 20}, {64, 64, 64, 64}, {65, 9, 72, 9}};
    const Pattern patterns[] = {Pattern::Speckle, Pattern::Blocks, Pattern::Checker,
                                Pattern::Stripes, Pattern::Noise,  Pattern::Bands};
    for (const FrameGeometry &g : sizes)
        for (Pattern pattern : patterns)
            for (int round = 0; round < 3; ++round) {
                const Settings s = random_settings(random);
                expect_same_as_reference(g, random_frame(g.w, g.h, pattern, random), s,
                                         std::to_string(g.w) + "x" + std::to_string(g.h) +
                                             " pattern " + std::to_string(int(pattern)) +
                                             " round " + std::to_string(round));
            }
}

// Very wide and very narrow frames, and single columns, where the plain pass runs.
TEST(FastPathTwin, FramesAtTheEdgesOfTheRunTables) {
    std::mt19937 random(5);
    const std::vector<FrameGeometry> cases = {
        {1, 1, 1, 1},         {1, 9, 1, 9},         {1, 9, 4, 9},
        {2, 1, 2, 1},         {2, 17, 3, 17},       {3, 1, 3, 1},
        {65535, 1, 65535, 1}, {65536, 2, 65536, 2}, {65537, 1, 65600, 1},
    };
    for (const FrameGeometry &g : cases)
        for (Pattern pattern : {Pattern::Speckle, Pattern::Stripes, Pattern::Checker}) {
            Settings s;
            s.track[TRACK_RANGE_THRESHOLD] = int(random() % 4);
            expect_same_as_reference(g, random_frame(g.w, g.h, pattern, random), s,
                                     std::to_string(g.w) + "x" + std::to_string(g.h));
        }
    // A whole column of key colour: the plain fill's ring wraps, once per fill.
    for (int threshold : {1, 10}) {
        Settings s;
        s.track[TRACK_RANGE_THRESHOLD] = threshold;
        expect_same_as_reference({1, 7, 1, 7}, std::vector<PIXEL>(7, rgb(115, 115, 115)), s,
                                 "column, threshold " + std::to_string(threshold));
    }
}

} // namespace
