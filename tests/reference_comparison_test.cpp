// The engine against the independent reference keyer, on thousands of random small frames. Every
// case is made from its own seed; a failure names it, and ORMELT_REFERENCE_SEED=<seed> replays
// that case alone. ORMELT_REFERENCE_CASES=<n> runs a longer series.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/editor/yc_convert.h"
#include "plugin/module_engine.h"
#include "tests/support/engine_driver.h"
#include "tests/support/pixel_frames.h"
#include "tests/support/reference_keyer.h"

namespace {

// The trace line the cases below expect after each region that falls short of the threshold. Its
// bytes are compared exactly as they stand.
const char kBelow[] = "\xE8\x87\x92\x6C\x93\xE0\n";

// The reference itself, on frames whose answer is known by hand.
TEST(ReferenceKeyer, KnownFrames) {
    const PIXEL bg = rgb(115, 115, 115), other = rgb(20, 200, 40), red = rgb(255, 0, 0);
    const auto frame = [&](const std::vector<std::string> &rows) {
        return draw(rows, [&](char c) { return c == 'b' ? bg : other; });
    };
    const auto painted = [&](const std::vector<std::string> &rows) {
        return draw(rows, [&](char c) { return c == 'r' ? red : c == 'b' ? bg : other; });
    };
    struct Case {
        std::vector<std::string> rows;
        int threshold;
        std::string trace;
        std::vector<std::string> expected;
    };
    // Each case gives the rows ('b' for background, anything else another colour), the threshold,
    // the expected trace and the expected picture, where 'r' marks pixels replaced with red. A
    // region of 3 is painted at threshold 3 but not at 4, and threshold 0 paints every region.
    const std::vector<Case> cases = {
        {{"bbobb", "booob"}, 3, "000, 000 => 3\n003, 000 => 3\n", {"rrorr", "rooor"}},
        {{"bbobb", "booob"},
         4,
         std::string("000, 000 => 3\n") + kBelow + "003, 000 => 3\n" + kBelow,
         {"bbobb", "booob"}},
        {{"bo", "ob"}, 1, "000, 000 => 1\n001, 001 => 1\n", {"ro", "or"}},
        // A U shape is one region, found at its first pixel.
        {{"obbo", "bobb", "bbbb"}, 0, "001, 000 => 9\n", {"orro", "rorr", "rrrr"}},
        // A whole column one pixel wide wraps the fill's ring: once per fill.
        {{"b", "b", "b"}, 3, "fff\n000, 000 => 3\n", {"r", "r", "r"}},
        {{"b", "b", "b"},
         4,
         std::string("fff\n000, 000 => 3\n") + kBelow + "fff\n",
         {"b", "b", "b"}},
        {{"b", "o", "b"}, 1, "000, 000 => 1\n000, 002 => 1\n", {"r", "o", "r"}},
        {{"b"}, 1, "000, 000 => 1\n", {"r"}},
        {{"bbb"}, 1, "000, 000 => 3\n", {"rrr"}},
    };
    for (const Case &c : cases) {
        Settings s;
        s.track[TRACK_RANGE_THRESHOLD] = c.threshold;
        // w and h come from the first row's length and from the row count, so every row of a case
        // must be the same length.
        const int w = int(c.rows[0].size()), h = int(c.rows.size());
        ReferenceResult r = reference_key(w, h, frame(c.rows), s);
        EXPECT_EQ(r.trace, c.trace) << c.rows[0] << " threshold " << c.threshold;
        EXPECT_EQ(r.pixels, painted(c.expected)) << c.rows[0] << " threshold " << c.threshold;
    }
}

// Everything one seed decides: the sizes, the settings, the pixels, and whether pixels are
// converted to YC by the editor's conversion or by carried_yc.
struct RandomCase {
    FrameGeometry geometry;
    Settings settings;
    std::vector<PIXEL> frame;
    bool host_conversions;
};

int pick(std::mt19937_64 &random, std::initializer_list<int> values) {
    return values.begin()[random() % values.size()];
}

// Inclusive at both ends, so between(r, 1, 16) yields 1..16. low must not exceed high.
int between(std::mt19937_64 &random, int low, int high) {
    return low + int(random() % uint64_t(high - low + 1));
}

// A track value whose low 8 bits are `value`, sometimes carried far outside 0..255.
int track_value(std::mt19937_64 &random, int value) {
    // Case 0 moves the value by a multiple of 256 from -768 to 768, so 40 can become -472. Case 1
    // fills the bits above the low 8 at random. The other four of six cases leave the value as it
    // is.
    switch (random() % 6) {
    case 0:
        return value + 256 * between(random, -3, 3);
    case 1:
        return int(unsigned(value) | (unsigned(random()) & 0xFFFFFF00u));
    default:
        return value;
    }
}

int clamp_byte(int v) {
    // Keeps palette channels in 0..255 when b ± d ± 1 runs past either end; 250 + 40 + 1, for
    // example, becomes 255.
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

RandomCase make_case(uint64_t seed) {
    // Every choice comes from one generator, seeded with the case's seed and drawn in a fixed
    // order, so a seed always rebuilds the same case. Adding or reordering draws changes the case
    // behind every existing seed.
    std::mt19937_64 random(seed);
    RandomCase c;
    // A tenth of sides are 0, 1 or 2, a tenth are 20..70, and the rest are 1..16. A side of 0
    // gives an empty frame.
    const auto side = [&]() {
        switch (random() % 10) {
        case 0:
            return pick(random, {0, 1, 2});
        case 1:
            return between(random, 20, 70);
        default:
            return between(random, 1, 16);
        }
    };
    FrameGeometry &g = c.geometry;
    g.w = random() % 8 == 0 ? 1 : side(); // one pixel wide, where the fill's ring wraps
    g.h = side();
    // Half the time each way, the image is 1..5 columns or 1..3 rows larger than the frame, which
    // leaves padding that must stay untouched.
    g.max_w = g.w + (random() % 2 ? 0 : between(random, 1, 5));
    g.max_h = g.h + (random() % 2 ? 0 : between(random, 1, 3));

    std::array<int, 3> background, width;
    for (int k = 0; k < 3; ++k) {
        background[size_t(k)] =
            random() % 4 == 0 ? pick(random, {0, 255}) : between(random, 0, 255);
        width[size_t(k)] =
            random() % 3 == 0 ? pick(random, {0, 1, 254, 255}) : between(random, 0, 40);
        c.settings.track[size_t(TRACK_BG_R + k)] = track_value(random, background[size_t(k)]);
        c.settings.track[size_t(TRACK_DIFF_R + k)] = track_value(random, width[size_t(k)]);
        c.settings.track[size_t(TRACK_REPL_R + k)] = track_value(random, between(random, 0, 255));
    }
    const int pixels = g.w * g.h;
    // Half the time the threshold falls between 0 and two past the pixel count, so regions land on
    // both sides of it. Otherwise it is a fixed extreme, negatives and INT_MIN and INT_MAX among
    // them.
    c.settings.track[TRACK_RANGE_THRESHOLD] =
        random() % 2 ? between(random, 0, pixels + 2)
                     : pick(random, {0, 1, 2, 20, 10240, -1, INT_MAX, INT_MIN});
    // Besides 0 and 1, values such as -1, 2 and 256 test how the engine reads nonzero check
    // values.
    c.settings.check[CHECK_BINARY_DISPLAY] = random() % 2 ? 0 : pick(random, {1, -1, 2});
    c.settings.check[CHECK_BINARY_INVERT] = random() % 2 ? 0 : pick(random, {1, -1, 256});

    // A few colours near the tolerance box's edges, the first of them drawn most often, so that
    // regions of every size and shape occur.
    std::vector<PIXEL> palette(size_t(between(random, 2, 5)));
    // Each channel is usually the background value, one of its edges b ± d, or one past an edge,
    // clamped to a byte; for b 115 and d 30 the choices are 115, 85, 145, 84 and 146. A quarter of
    // channels are random.
    for (PIXEL &p : palette) {
        int v[3];
        for (int k = 0; k < 3; ++k) {
            const int b = background[size_t(k)], d = width[size_t(k)];
            v[k] = clamp_byte(random() % 4 == 0
                                  ? between(random, 0, 255)
                                  : pick(random, {b, b - d, b + d, b - d - 1, b + d + 1}));
        }
        p = rgb(v[0], v[1], v[2]);
    }
    // Adds up to 3 extra slots that map to palette[0]. With 3 colours and bias 2, for example, r
    // runs over 0..4, and r values 0, 3 and 4 all pick palette[0].
    const int bias = between(random, 0, 3);
    c.frame.resize(size_t(pixels));
    for (PIXEL &p : c.frame) {
        const uint64_t r = random() % (palette.size() + size_t(bias));
        p = palette[r < palette.size() ? r : 0];
    }
    // A quarter of cases convert through the editor's rgb2yc rather than carried_yc.
    c.host_conversions = random() % 4 == 0;
    return c;
}

// Prints every track value and both check values, so a failure message alone is enough to rebuild
// the case.
std::string describe(uint64_t seed, const RandomCase &c) {
    std::ostringstream out;
    const FrameGeometry &g = c.geometry;
    out << "case seed " << seed << " (replay: ORMELT_REFERENCE_SEED=" << seed << "): " << g.w << "x"
        << g.h << " in " << g.max_w << "x" << g.max_h << ", track";
    for (int v : c.settings.track)
        out << " " << v;
    out << ", check " << c.settings.check[CHECK_BINARY_DISPLAY] << " "
        << c.settings.check[CHECK_BINARY_INVERT]
        << (c.host_conversions ? ", editor's conversions" : "");
    return out.str();
}

PIXEL_YC to_yc(PIXEL p, bool host_conversions) {
    // Follows the same host_conversions flag that key_frame is given, so the expected images are
    // converted exactly as the engine's input is.
    if (!host_conversions) return carried_yc(p);
    PIXEL_YC yc;
    rgb2yc(&yc, &p, 1);
    return yc;
}

// The whole of both images after the call, and the service calls, must be what the reference
// implies: the keyed frame in ycp_edit, the editor's frame untouched in ycp_temp, nothing else
// written.
testing::AssertionResult engine_matches_reference(uint64_t seed) {
    const RandomCase c = make_case(seed);
    const FrameGeometry &g = c.geometry;
    const FrameResult engine = key_frame(func_proc, g, c.frame, c.settings, c.host_conversions);
    const ReferenceResult reference = reference_key(g.w, g.h, c.frame, c.settings);

    // Both expected images start as outside_marker everywhere and are sized like the engine's
    // padded image. Only the frame's w x h pixels are filled, at a stride of max_w: in a 3-wide
    // frame inside a 5-wide image, pixel (2, 1) is frame index 5 and image index 7.
    std::vector<PIXEL_YC> input(engine.edit.size(), outside_marker());
    std::vector<PIXEL_YC> output = input;
    std::vector<ServiceCall> calls;
    for (int y = 0; y < g.h; ++y) {
        const size_t row = size_t(y) * size_t(g.max_w);
        for (int x = 0; x < g.w; ++x) {
            const size_t i = size_t(y) * size_t(g.w) + size_t(x);
            input[row + size_t(x)] = to_yc(c.frame[i], c.host_conversions);
            output[row + size_t(x)] = to_yc(reference.pixels[i], c.host_conversions);
        }
    }
    // The expected calls are one 'y' call per row on image 'e', then one 'r' call per row on image
    // 't'. Each starts at y * max_w and covers w pixels, and a frame with h of 0 expects none.
    for (char service : {'y', 'r'})
        for (int y = 0; y < g.h; ++y)
            calls.push_back({service, service == 'y' ? 'e' : 't', ptrdiff_t(y) * g.max_w, g.w});

    const auto failure = [&](const char *what) {
        return testing::AssertionFailure() << what << "\n" << describe(seed, c);
    };
    if (!engine.returned || !engine.exchanged) return failure("the frame was not keyed");
    if (engine.trace != reference.trace)
        return failure("trace differs") << "\nengine:\n"
                                        << engine.trace << "reference:\n"
                                        << reference.trace;
    // Compares the whole image, padding included, and reports the first differing pixel with its
    // row and column, taken from the index using max_w.
    for (size_t i = 0; i < output.size(); ++i)
        if (!(engine.edit[i] == output[i]))
            return failure("keyed image differs")
                   << "\nat pixel " << i << " (row " << i / size_t(g.max_w) << ", column "
                   << i % size_t(g.max_w) << "): engine " << engine.edit[i] << ", reference "
                   << output[i];
    // The editor's image must be left exactly as it was given, outside_marker padding included.
    if (engine.temp != input) return failure("the editor's frame was written");
    if (engine.calls.size() != calls.size()) return failure("service calls differ in number");
    for (size_t i = 0; i < calls.size(); ++i) {
        const ServiceCall &a = engine.calls[i], &b = calls[i];
        if (a.service != b.service || a.image != b.image || a.yc_index != b.yc_index ||
            a.count != b.count)
            return failure("service call differs") << " at call " << i;
    }
    return testing::AssertionSuccess();
}

uint64_t environment_number(const char *name, uint64_t fallback) {
    const char *text = std::getenv(name);
    // An unset or empty variable falls back to the default. Any other text goes through strtoull
    // in base 10, which returns 0 for text that is not a number, so such a count runs no cases.
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 10);
}

// One process keys every case in turn, so storage also grows and shrinks in random order.
TEST(ReferenceComparison, RandomFramesMatchExactly) {
    const char *replay = std::getenv("ORMELT_REFERENCE_SEED");
    // A replay seed takes priority: that one case runs and the series is skipped.
    if (replay != nullptr && *replay != '\0') {
        EXPECT_TRUE(engine_matches_reference(std::strtoull(replay, nullptr, 10)));
        return;
    }
    const uint64_t first_seed = 20261214;
    const uint64_t cases = environment_number("ORMELT_REFERENCE_CASES", 10000);
    // Seeds run consecutively from first_seed, and make_case rebuilds each case from its seed
    // alone, so the seed that a failure prints replays that exact case.
    for (uint64_t seed = first_seed; seed < first_seed + cases; ++seed)
        ASSERT_TRUE(engine_matches_reference(seed)); // the first failure is enough to replay
}

} // namespace
