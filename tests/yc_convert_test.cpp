/*
 * Tests the RGB/YC conversions against independent arithmetic: an exact round trip over all 2^24
 * colours, a 64-bit reference of the fixed-point formulas for rows of many lengths, fixed values
 * at known colours, and clamping of out-of-range YC. Rows are sized one larger than the count,
 * with a guard value that must survive.
 */
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "host/editor/yc_convert.h"
#include "tests/support/pixel_frames.h"

namespace {

TEST(YcConvert, EveryRgbColourComesBackExactly) {
    constexpr int kColours = 1 << 24;
    std::vector<PIXEL> colours(kColours), back(kColours);
    std::vector<PIXEL_YC> yc(kColours);
    for (int i = 0; i < kColours; ++i)
        colours[size_t(i)] = rgb(i >> 16, (i >> 8) & 255, i & 255);
    rgb2yc(yc.data(), colours.data(), kColours);
    yc2rgb(back.data(), yc.data(), kColours);
    int mismatches = 0;
    // Reporting stops after five mismatches so that a broken conversion does not flood the output.
    for (int i = 0; i < kColours && mismatches < 5; ++i)
        if (!(back[size_t(i)] == colours[size_t(i)])) {
            ++mismatches;
            ADD_FAILURE() << colours[size_t(i)] << " -> " << yc[size_t(i)] << " -> "
                          << back[size_t(i)];
        }
}

// The conversions as plain arithmetic, one pixel at a time in 64 bits, for the vector code to
// match: coefficients in 1/65536 units, rounded half up.
int64_t round_half_up(int64_t fixed) {
    const int64_t shifted = fixed + 32768;
    // C++ division truncates toward zero, so negatives need their own floor. For example, -32769
    // shifts to -1, which gives -((1 + 65535) / 65536) = -1.
    return shifted >= 0 ? shifted / 65536 : -((-shifted + 65535) / 65536);
}

PIXEL_YC plain_rgb2yc(PIXEL p) {
    PIXEL_YC yc;
    // The luma coefficients sum to 1052688, so 255 per channel gives (268435440 + 32768) / 65536 =
    // 4096. The Cb and Cr coefficients each sum to zero, so any grey has no colour difference.
    yc.y = short(round_half_up(314754LL * p.r + 617928LL * p.g + 120006LL * p.b));
    yc.cb = short(round_half_up(-177626LL * p.r - 348718LL * p.g + 526344LL * p.b));
    yc.cr = short(round_half_up(526344LL * p.r - 440747LL * p.g - 85597LL * p.b));
    return yc;
}

int clamp_byte(int64_t v) {
    return v < 0 ? 0 : v > 255 ? 255 : int(v);
}

PIXEL plain_yc2rgb(PIXEL_YC yc) {
    // A Y of 4096 gives 4080 × 4096 = 16711680, which is exactly 255 × 65536.
    const int64_t luma = 4080LL * yc.y;
    return rgb(clamp_byte(round_half_up(luma + 5720LL * yc.cr)),
               clamp_byte(round_half_up(luma - 1404LL * yc.cb - 2914LL * yc.cr)),
               clamp_byte(round_half_up(luma + 7230LL * yc.cb)));
}

// Rows of every length up to a few vectors, so that vector bodies and leftover pixels both run.
TEST(YcConvert, VectorPathsMatchThePlainArithmetic) {
    std::mt19937 random(99);
    // The step 1 + count / 8 tests every length up to 8, then 8, 10, 12, 14, 16, 19 and so on.
    for (int count = 0; count < 200; count += 1 + count / 8) {
        std::vector<PIXEL> colours(size_t(count) + 1), back(size_t(count) + 1, rgb(1, 2, 3));
        std::vector<PIXEL_YC> yc(size_t(count) + 1, PIXEL_YC{7, 7, 7}), any(size_t(count) + 1);
        for (PIXEL &p : colours)
            p = rgb(random() & 255, random() & 255, random() & 255);
        for (PIXEL_YC &v : any) {
            // Half in the format's range, half anywhere a short reaches.
            const bool wild = random() & 1;
            // In-range values are Y in 0..4096, and Cb and Cr in -2048..2048.
            v.y = short(wild ? int(random() & 0xFFFF) - 32768 : int(random() % 4097));
            v.cb = short(wild ? int(random() & 0xFFFF) - 32768 : int(random() % 4097) - 2048);
            v.cr = short(wild ? int(random() & 0xFFFF) - 32768 : int(random() % 4097) - 2048);
        }
        rgb2yc(yc.data(), colours.data(), count);
        yc2rgb(back.data(), any.data(), count);
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(yc[size_t(i)], plain_rgb2yc(colours[size_t(i)])) << colours[size_t(i)];
            ASSERT_EQ(back[size_t(i)], plain_yc2rgb(any[size_t(i)])) << any[size_t(i)];
        }
        EXPECT_EQ(yc[size_t(count)], (PIXEL_YC{7, 7, 7})) << "wrote past " << count;
        EXPECT_EQ(back[size_t(count)], rgb(1, 2, 3)) << "wrote past " << count;
    }
}

TEST(YcConvert, ScaleAndRangeOfTheYcFormat) {
    struct Case {
        PIXEL colour;
        PIXEL_YC yc;
    };
    const std::vector<Case> cases = {
        {rgb(0, 0, 0), {0, 0, 0}},
        {rgb(255, 255, 255), {4096, 0, 0}},
        {rgb(128, 128, 128), {2056, 0, 0}},
        {rgb(0, 0, 255), {467, 2048, -333}},
        {rgb(255, 0, 0), {1225, -691, 2048}},
    };
    for (const Case &c : cases) {
        PIXEL_YC yc;
        rgb2yc(&yc, &c.colour, 1);
        EXPECT_EQ(yc, c.yc) << c.colour;
    }
}

TEST(YcConvert, OutOfRangeYcClampsToTheByteRange) {
    const std::vector<PIXEL_YC> yc = {
        {5000, 0, 0}, {-300, 0, 0}, {2048, 2048, -2048}, {32767, 32767, 32767}};
    std::vector<PIXEL> out(yc.size());
    yc2rgb(out.data(), yc.data(), int(yc.size()));
    EXPECT_EQ(out[0], rgb(255, 255, 255));
    EXPECT_EQ(out[1], rgb(0, 0, 0));
    // Here luma is 8355840. Red gets 8355840 - 5720 × 2048, which is negative, so it clamps to 0.
    // Green gets 8355840 + 1510 × 2048 = 11448320, which rounds to 175. Blue rounds to 353, so it
    // clamps to 255.
    EXPECT_EQ(out[2], rgb(0, 175, 255));
    EXPECT_EQ(out[3], rgb(255, 0, 255));
}

} // namespace
