#include <vector>

#include <gtest/gtest.h>

#include "host/yc_convert.h"
#include "tests/support/pixel_frames.h"

namespace {

TEST(YcConvert, EveryRgbColourComesBackExactly) {
    constexpr int kColours = 1 << 24;
    std::vector<PIXEL> colours(kColours), back(kColours);
    std::vector<PIXEL_YC> yc(kColours);
    for (int i = 0; i < kColours; ++i) colours[size_t(i)] = rgb(i >> 16, (i >> 8) & 255, i & 255);
    rgb2yc(yc.data(), colours.data(), kColours);
    yc2rgb(back.data(), yc.data(), kColours);
    int mismatches = 0;
    for (int i = 0; i < kColours && mismatches < 5; ++i)
        if (!(back[size_t(i)] == colours[size_t(i)])) {
            ++mismatches;
            ADD_FAILURE() << colours[size_t(i)] << " -> " << yc[size_t(i)] << " -> " << back[size_t(i)];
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
    const std::vector<PIXEL_YC> yc = {{5000, 0, 0}, {-300, 0, 0}, {2048, 2048, -2048}, {32767, 32767, 32767}};
    std::vector<PIXEL> out(yc.size());
    yc2rgb(out.data(), yc.data(), int(yc.size()));
    EXPECT_EQ(out[0], rgb(255, 255, 255));
    EXPECT_EQ(out[1], rgb(0, 0, 0));
    EXPECT_EQ(out[2], rgb(0, 175, 255));
    EXPECT_EQ(out[3], rgb(255, 0, 255));
}

} // namespace
