#include "host/nearest_scaling.h"

#include <algorithm>
#include <cstring>
#include <vector>

RgbFrame fit_nearest(const RgbFrame &frame, int box_w, int box_h) {
    const double scale_w = box_w > 0 ? double(box_w) / frame.w : 1.0;
    const double scale_h = box_h > 0 ? double(box_h) / frame.h : 1.0;
    const double scale = std::min({scale_w, scale_h, 1.0});
    if (scale >= 1.0) return frame;
    RgbFrame out;
    out.w = std::max(1, int(frame.w * scale));
    out.h = std::max(1, int(frame.h * scale));
    out.rgb.resize(size_t(out.w) * size_t(out.h) * 3);
    // The source column of each output column, at the centre of the pixel it stands for.
    std::vector<size_t> column(size_t(out.w));
    for (int x = 0; x < out.w; ++x)
        column[size_t(x)] = size_t((2 * int64_t(x) + 1) * frame.w / (2 * int64_t(out.w))) * 3;
    for (int y = 0; y < out.h; ++y) {
        const int64_t from_y = (2 * int64_t(y) + 1) * frame.h / (2 * int64_t(out.h));
        const uint8_t *in = &frame.rgb[size_t(from_y) * size_t(frame.w) * 3];
        uint8_t *o = &out.rgb[size_t(y) * size_t(out.w) * 3];
        for (int x = 0; x < out.w; ++x)
            std::memcpy(o + 3 * size_t(x), in + column[size_t(x)], 3);
    }
    return out;
}
