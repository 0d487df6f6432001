/*
 * Works out the size a frame shrinks to for a box and copies the nearest pixels into a buffer of
 * that size.
 */
#include "host/nearest_scaling.h"

#include <algorithm>
#include <cstring>
#include <vector>

FittedSize fitted_size(int w, int h, int box_w, int box_h) {
    const double scale_w = box_w > 0 ? double(box_w) / w : 1.0;
    const double scale_h = box_h > 0 ? double(box_h) / h : 1.0;
    // The 1.0 bound never enlarges and a 0 leaves a side free: 1920x1080 in 640x0 gives 640x360,
    // and std::max keeps each side at least 1.
    const double scale = std::min({scale_w, scale_h, 1.0});
    if (scale >= 1.0) return {w, h};
    return {std::max(1, int(w * scale)), std::max(1, int(h * scale))};
}

void copy_fitted(const RgbFrame &frame, FittedSize size, uint8_t *out) {
    if (size.w == frame.w && size.h == frame.h) {
        std::memcpy(out, frame.rgb.data(), frame.rgb.size());
        return;
    }
    // The source column of each output column, at the centre of the pixel it stands for.
    std::vector<size_t> column(size_t(size.w));
    for (int x = 0; x < size.w; ++x)
        column[size_t(x)] = size_t((2 * int64_t(x) + 1) * frame.w / (2 * int64_t(size.w))) * 3;
    for (int y = 0; y < size.h; ++y) {
        const int64_t from_y = (2 * int64_t(y) + 1) * frame.h / (2 * int64_t(size.h));
        const uint8_t *in = &frame.rgb[size_t(from_y) * size_t(frame.w) * 3];
        uint8_t *o = out + size_t(y) * size_t(size.w) * 3;
        for (int x = 0; x < size.w; ++x)
            std::memcpy(o + 3 * size_t(x), in + column[size_t(x)], 3);
    }
}
