// Small generated clips for the host's end-to-end tests: a background of the default key colour,
// flat in one part and noisy in another, with objects that hold specks of background colour and a
// patch of a second colour that a pick can select.
#ifndef ORMELT_TESTS_TEST_SCENE_H
#define ORMELT_TESTS_TEST_SCENE_H

#include <vector>

#include "tests/support/pixel_frames.h"

constexpr int kSceneW = 69; // odd, and rows 128 pixels apart in the host
constexpr int kSceneH = 41;
constexpr int kSceneFrames = 6;
// Inside the second-colour patch in every frame.
constexpr int kPatchX = 40, kPatchY = 20;
const PIXEL kPatchColour = rgb(40, 200, 90);

inline std::vector<PIXEL> scene_frame(int k, int w = kSceneW, int h = kSceneH) {
    std::vector<PIXEL> pixels(size_t(w) * size_t(h));
    unsigned noise = 12345u + unsigned(k) * 977u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int jitter = x < w / 2 ? 0 : int((noise >> 16) % 41) - 20;
            PIXEL p = rgb(115 + jitter, 115 - jitter / 2, 115 + jitter / 3);
            // A moving object with a 2 x 2 speck of background colour inside.
            const int ox = 5 + 2 * k, oy = 6;
            if (x >= ox && x < ox + 16 && y >= oy && y < oy + 14)
                p = (x >= ox + 6 && x < ox + 8 && y >= oy + 5 && y < oy + 7) ? rgb(115, 115, 115)
                                                                             : rgb(200, 60, 30);
            // A patch of the second colour, 8 x 6 pixels.
            if (x >= 36 && x < 44 && y >= 17 && y < 23) p = kPatchColour;
            pixels[size_t(y) * size_t(w) + size_t(x)] = p;
        }
    return pixels;
}

#endif
