/*
 * Turns a keyed frame into one of two opaque views, the matte as grey or the frame blended over a
 * chosen colour, and clears alpha afterwards so later code treats it as opaque.
 */
#include "host/preview/matte_view.h"

#include <cstddef>

void show_matte(RgbFrame &frame) {
    const size_t pixels = size_t(frame.w) * size_t(frame.h);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t grey = frame.alpha.empty() ? 255 : frame.alpha[i];
        frame.rgb[3 * i] = frame.rgb[3 * i + 1] = frame.rgb[3 * i + 2] = grey;
    }
    frame.alpha.clear();
}

void composite_over(RgbFrame &frame, const std::array<uint8_t, 3> &rgb) {
    if (frame.alpha.empty()) return;
    const size_t pixels = size_t(frame.w) * size_t(frame.h);
    // For a BGR frame the chosen colour is swapped to match.
    const std::array<uint8_t, 3> under =
        frame.bgr ? std::array<uint8_t, 3>{rgb[2], rgb[1], rgb[0]} : rgb;
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned a = frame.alpha[i];
        for (size_t c = 0; c < 3; ++c) {
            uint8_t &v = frame.rgb[3 * i + c];
            // For a = 128, v = 200 over 0: (25600 + 0 + 127) / 255 = 100.
            v = uint8_t((v * a + under[c] * (255 - a) + 127) / 255);
        }
    }
    frame.alpha.clear();
}
