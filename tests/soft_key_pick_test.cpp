// The soft key one box sets (rgba_keying/soft_key_pick.h), on small boxes drawn here: the key
// colour, limits that take 99% of the box jointly in chroma, the margin, and the pixel layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "rgba_keying/soft_key_pick.h"

namespace {

struct Rgb {
    int r, g, b;
};

// A w x h box in RGB, rows packed.
struct Box {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    PixelBox pixels() const {
        return PixelBox{rgb.data(), 3, size_t(3 * w), w, h, 0, 2};
    }
};

Box flat(int w, int h, Rgb colour) {
    Box box{w, h, {}};
    for (int i = 0; i < w * h; ++i)
        box.rgb.insert(box.rgb.end(), {uint8_t(colour.r), uint8_t(colour.g), uint8_t(colour.b)});
    return box;
}

// Each channel moved by up to `spread` either way, independently, from a fixed seed.
Box noisy(int w, int h, Rgb colour, int spread, unsigned seed) {
    Box box = flat(w, h, colour);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> step(-spread, spread);
    for (unsigned char &v : box.rgb)
        v = uint8_t(std::clamp(int(v) + step(random), 0, 255));
    return box;
}

// Every hundredth pixel in `stray`.
Box with_strays(Box box, Rgb stray) {
    for (size_t i = 0; i < box.rgb.size() / 3; i += 100) {
        box.rgb[3 * i] = uint8_t(stray.r);
        box.rgb[3 * i + 1] = uint8_t(stray.g);
        box.rgb[3 * i + 2] = uint8_t(stray.b);
    }
    return box;
}

// Chroma distance from the matrix's own coefficients in floating point: the oracle.
double distance(Rgb a, Rgb b) {
    const auto cb = [](Rgb c) { return -0.1146 * c.r - 0.3854 * c.g + 0.5 * c.b; };
    const auto cr = [](Rgb c) { return 0.5 * c.r - 0.4542 * c.g - 0.0458 * c.b; };
    return std::hypot(cb(a) - cb(b), cr(a) - cr(b));
}

// The share of the box's pixels within `limit` of `key`.
double share_within(const Box &box, Rgb key, double limit) {
    size_t within = 0;
    for (size_t i = 0; i < box.rgb.size(); i += 3)
        within += distance({box.rgb[i], box.rgb[i + 1], box.rgb[i + 2]}, key) <= limit;
    return double(within) / double(box.rgb.size() / 3);
}

TEST(SoftKeyPick, KeysTheBoxWithALimitOverItsPixelsJointly) {
    const Rgb green{40, 180, 60}, blue{30, 60, 200};
    struct Case {
        const char *what;
        Box box;
        Rgb colour; // the key colour expected
        int inner;  // exactly, or -1 for a noisy box: checked against the oracle below
    } cases[] = {
        {"flat green", flat(20, 10, green), green, 0},
        {"one pixel", flat(1, 1, {200, 30, 90}), {200, 30, 90}, 0},
        {"flat blue", flat(7, 3, blue), blue, 0},
        // Strays of any colour, 1% of the box, neither move the key nor widen the limit.
        {"1% magenta strays", with_strays(flat(50, 20, green), {255, 0, 255}), green, 0},
        {"noisy green", noisy(64, 48, green, 12, 1), green, -1},
        {"noisy blue", noisy(33, 17, blue, 20, 2), blue, -1},
        {"noisy green, 1% strays", with_strays(noisy(40, 40, green, 6, 3), {250, 250, 250}), green,
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const PixelBox pixels = c.box.pixels();
        SoftKeyPick pick{};
        ASSERT_TRUE(soft_key_pick(&pixels, MATRIX_BT709, &pick));
        // A noisy box's median wanders a little from the colour it was drawn around.
        const int off = c.inner >= 0 ? 0 : 3;
        EXPECT_NEAR(pick.colour[0], c.colour.r, off);
        EXPECT_NEAR(pick.colour[1], c.colour.g, off);
        EXPECT_NEAR(pick.colour[2], c.colour.b, off);
        if (c.inner >= 0) {
            EXPECT_EQ(pick.limits.inner, c.inner + kPickSlack);
        }
        // The limit takes at least 99% of the pixels fully; one level less would not (but for
        // a level of rounding between the oracle and the integer matrix).
        const Rgb key{pick.colour[0], pick.colour[1], pick.colour[2]};
        const int percentile = pick.limits.inner - kPickSlack;
        EXPECT_GE(share_within(c.box, key, percentile + 1.0), 0.99);
        if (percentile >= 2) {
            EXPECT_LT(share_within(c.box, key, percentile - 2.0), 0.99);
        }
        EXPECT_EQ(pick.limits.outer,
                  pick.limits.inner + std::max(kPickMargin, pick.limits.inner / 2));
        EXPECT_EQ(pick.shadow, kPickShadow);
        EXPECT_GE(pick.spill, 50);
    }
}

// 0.8% of this box lies far out in Cb and 0.8% far out in Cr: each chroma channel alone keeps
// 99% of the box within a few levels, jointly only 98.4% is. A limit taken channel by channel
// would leave 1.6% of the backdrop unkeyed.
TEST(SoftKeyPick, LimitCoversNinetyNinePercentInBothChromaChannelsAtOnce) {
    const Rgb green{40, 180, 60};
    Box box = flat(100, 100, green);
    for (int i = 0; i < 80; ++i)
        box.rgb[size_t(3 * i + 2)] = 120; // blue: out in Cb
    for (int i = 80; i < 160; ++i)
        box.rgb[size_t(3 * i)] = 110; // red: out in Cr
    const PixelBox pixels = box.pixels();
    SoftKeyPick pick{};
    ASSERT_TRUE(soft_key_pick(&pixels, MATRIX_BT709, &pick));
    EXPECT_GE(share_within(box, green, pick.limits.inner - kPickSlack + 1.0), 0.99);
    EXPECT_GE(pick.limits.inner - kPickSlack + 1.0,
              std::min(distance(green, {40, 180, 120}), distance(green, {110, 180, 60})));
}

// The same pixels in RGB, BGR and RGBA with padded rows, as a sub-box of a larger frame.
TEST(SoftKeyPick, ReadsEveryLayoutAlike) {
    const Box rgb = noisy(13, 9, {20, 90, 220}, 25, 7);
    const PixelBox plain = rgb.pixels();
    SoftKeyPick expected{};
    ASSERT_TRUE(soft_key_pick(&plain, MATRIX_BT601, &expected));

    const int pad_pixels = 5, frame_w = 13 + pad_pixels, frame_h = 9 + 2;
    std::vector<unsigned char> bgr(size_t(3 * 13 * 9)), rgba(size_t(4 * frame_w * frame_h), 7);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x) {
            const unsigned char *p = &rgb.rgb[size_t(3 * (y * 13 + x))];
            unsigned char *q = &bgr[size_t(3 * (y * 13 + x))];
            q[0] = p[2], q[1] = p[1], q[2] = p[0];
            unsigned char *o = &rgba[size_t(4 * ((y + 1) * frame_w + x + 2))];
            o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = 0;
        }
    const PixelBox as_bgr{bgr.data(), 3, 3 * 13, 13, 9, 2, 0};
    const PixelBox as_rgba{&rgba[size_t(4 * (frame_w + 2))], 4, size_t(4 * frame_w), 13, 9, 0, 2};
    for (const PixelBox &layout : {as_bgr, as_rgba}) {
        SoftKeyPick pick{};
        ASSERT_TRUE(soft_key_pick(&layout, MATRIX_BT601, &pick));
        EXPECT_EQ(std::vector<int>(pick.colour, pick.colour + 3),
                  std::vector<int>(expected.colour, expected.colour + 3));
        EXPECT_EQ(pick.limits.inner, expected.limits.inner);
        EXPECT_EQ(pick.limits.outer, expected.limits.outer);
    }
}

TEST(SoftKeyPick, LimitsStopAtTheTopOfTheirRange) {
    // 60% blue and 40% yellow: the key is blue and yellow lies some 257 levels from it.
    Box box = flat(10, 10, {0, 0, 255});
    for (int i = 60; i < 100; ++i)
        box.rgb[size_t(3 * i)] = 255, box.rgb[size_t(3 * i + 1)] = 255,
                           box.rgb[size_t(3 * i + 2)] = 0;
    const PixelBox pixels = box.pixels();
    SoftKeyPick pick{};
    ASSERT_TRUE(soft_key_pick(&pixels, MATRIX_BT709, &pick));
    EXPECT_EQ(pick.limits.inner, kMostChroma);
    EXPECT_EQ(pick.limits.outer, kMostChroma);
}

TEST(SoftKeyPick, EmptyBoxesChangeNothing) {
    const Box box = flat(4, 4, {1, 2, 3});
    SoftKeyPick pick{{9, 9, 9}, {7, 8}, 5, 6};
    for (PixelBox empty :
         {PixelBox{box.rgb.data(), 3, 12, 0, 4, 0, 2}, PixelBox{box.rgb.data(), 3, 12, 4, 0, 0, 2},
          PixelBox{box.rgb.data(), 3, 12, -1, 4, 0, 2}, PixelBox{nullptr, 3, 12, 4, 4, 0, 2}}) {
        EXPECT_FALSE(soft_key_pick(&empty, MATRIX_BT709, &pick));
        EXPECT_EQ(pick.colour[0], 9);
        EXPECT_EQ(pick.limits.inner, 7);
    }
}

// What a pick sets in the keyer's settings, and what it leaves.
TEST(SoftKeyPick, SetsTheFirstKeyColourAndTheChromaDistanceOnly) {
    KeySettings settings = default_settings();
    settings.diff[0] = 77;
    settings.soft.limits[1] = ChromaLimits{3, 4};
    const SoftKeyPick pick{{40, 180, 60}, {10, 26}, kPickShadow, kPickSpill};
    apply_soft_key_pick(&pick, &settings);
    EXPECT_EQ(settings.soft.distance, DISTANCE_CHROMA);
    EXPECT_EQ(std::vector<int>(settings.bg, settings.bg + 3), (std::vector<int>{40, 180, 60}));
    EXPECT_EQ(settings.soft.limits[0].inner, 10);
    EXPECT_EQ(settings.soft.limits[0].outer, 26);
    EXPECT_EQ(settings.soft.spill, kPickSpill);
    EXPECT_EQ(settings.diff[0], 77);
    EXPECT_EQ(settings.soft.limits[1].inner, 3);
}

// The integer matrices against their coefficients, over the corners of the colour cube and a grey.
TEST(SoftKeyPick, ChromaFollowsTheMatrix) {
    const double rows[2][2][3] = {{{-0.1687, -0.3313, 0.5}, {0.5, -0.4187, -0.0813}},
                                  {{-0.1146, -0.3854, 0.5}, {0.5, -0.4542, -0.0458}}};
    for (const KeyMatrix matrix : {MATRIX_BT601, MATRIX_BT709})
        for (const Rgb c :
             {Rgb{0, 0, 0}, Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{255, 255, 0},
              Rgb{0, 255, 255}, Rgb{255, 0, 255}, Rgb{128, 128, 128}, Rgb{40, 180, 60}}) {
            const double(&row)[2][3] = rows[matrix == MATRIX_BT709];
            int cb = 0, cr = 0;
            chroma_levels(matrix, c.r, c.g, c.b, &cb, &cr);
            EXPECT_NEAR(cb, row[0][0] * c.r + row[0][1] * c.g + row[0][2] * c.b, 0.51);
            EXPECT_NEAR(cr, row[1][0] * c.r + row[1][1] * c.g + row[1][2] * c.b, 0.51);
        }
}

} // namespace
