// What the frei0r panel shows of a keyed frame: the matte as grey and the frame over a colour, in
// either channel order, opaque afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "host/preview/matte_view.h"

namespace {

// Three pixels: kept, half keyed, keyed; the colour 200, 100, 0 in the frame's order.
RgbFrame keyed_row(bool bgr) {
    RgbFrame frame;
    frame.w = 3;
    frame.h = 1;
    frame.bgr = bgr;
    const std::vector<uint8_t> pixel =
        bgr ? std::vector<uint8_t>{0, 100, 200} : std::vector<uint8_t>{200, 100, 0};
    for (int i = 0; i < 3; ++i)
        frame.rgb.insert(frame.rgb.end(), pixel.begin(), pixel.end());
    frame.alpha = {255, 128, 0};
    return frame;
}

TEST(MatteView, ShowsAlphaAsGreyAndTheFrameOverAColourInEitherOrder) {
    RgbFrame matte = keyed_row(false);
    show_matte(matte);
    EXPECT_EQ(matte.rgb, (std::vector<uint8_t>{255, 255, 255, 128, 128, 128, 0, 0, 0}));
    EXPECT_TRUE(matte.alpha.empty());

    // Over blue 0, 0, 255: kept as it was, half way, all blue; (200*128 + 0*127 + 127) / 255 = 100.
    const std::vector<uint8_t> expected{200, 100, 0, 100, 50, 127, 0, 0, 255};
    RgbFrame rgb = keyed_row(false);
    composite_over(rgb, {0, 0, 255});
    EXPECT_EQ(rgb.rgb, expected);
    EXPECT_TRUE(rgb.alpha.empty());
    RgbFrame bgr = keyed_row(true);
    composite_over(bgr, {0, 0, 255});
    for (size_t i = 0; i < 9; i += 3)
        EXPECT_EQ((std::vector<uint8_t>{bgr.rgb[i + 2], bgr.rgb[i + 1], bgr.rgb[i]}),
                  (std::vector<uint8_t>{expected[i], expected[i + 1], expected[i + 2]}));

    // A frame without alpha is opaque: its matte all white, over a colour unchanged.
    RgbFrame opaque = keyed_row(false);
    opaque.alpha.clear();
    composite_over(opaque, {0, 0, 255});
    EXPECT_EQ(opaque.rgb, keyed_row(false).rgb);
    show_matte(opaque);
    EXPECT_EQ(opaque.rgb, std::vector<uint8_t>(9, 255));
}

} // namespace
