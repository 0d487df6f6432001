// Frames fitted into a box by taking the nearest pixel.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "host/preview/nearest_scaling.h"

namespace {

TEST(FitNearest, TakesTheNearestPixelAndKeepsTheShape) {
    // A 4 x 2 frame whose pixels are numbered 0..7 in their red.
    RgbFrame frame;
    frame.w = 4;
    frame.h = 2;
    for (int i = 0; i < 8; ++i)
        frame.rgb.insert(frame.rgb.end(), {uint8_t(i), 0, 0});
    const auto reds = [](const RgbFrame &f) {
        std::vector<int> out;
        for (size_t i = 0; i < f.rgb.size(); i += 3)
            out.push_back(f.rgb[i]);
        return out;
    };
    struct Case {
        int box_w, box_h, w, h;
        std::vector<int> reds;
    } cases[] = {
        {0, 0, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}}, // no bound
        {8, 8, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}}, // fits: never scaled up
        {2, 8, 2, 1, {5, 7}},                   // half: the pixel below and right of each centre
        {4, 1, 2, 1, {5, 7}},                   // the height binds
        {1, 1, 1, 1, {6}},
        {3, 8, 3, 1, {4, 6, 7}},
    };
    for (const Case &c : cases) {
        const FittedSize size = fitted_size(frame.w, frame.h, c.box_w, c.box_h);
        EXPECT_EQ(size.w, c.w) << c.box_w << "x" << c.box_h;
        EXPECT_EQ(size.h, c.h) << c.box_w << "x" << c.box_h;
        RgbFrame fitted;
        fitted.rgb.resize(size_t(size.w) * size_t(size.h) * 3);
        copy_fitted(frame, size, fitted.rgb.data());
        EXPECT_EQ(reds(fitted), c.reds) << c.box_w << "x" << c.box_h;
    }
}

} // namespace
