/*
 * Computes a shrunken size that fits a box, then copies a frame region into it by nearest pixel.
 * copy_fitted is copy_scaled over the whole frame with three channels.
 */
#include "host/preview/nearest_scaling.h"

#include <algorithm>
#include <cstring>
#include <vector>

FittedSize fitted_size(int w, int h, int box_w, int box_h) {
    const double scale_w = box_w > 0 ? double(box_w) / w : 1.0;
    const double scale_h = box_h > 0 ? double(box_h) / h : 1.0;
    // Capping at 1.0 means a frame is only ever shrunk. For example, 1920x1080 in a 960x960 box
    // gives scale 0.5, so the size is 960x540.
    const double scale = std::min({scale_w, scale_h, 1.0});
    if (scale >= 1.0) return {w, h};
    // max(1, …) keeps a very thin frame from truncating to zero width or height.
    return {std::max(1, int(w * scale)), std::max(1, int(h * scale))};
}

void copy_fitted(const RgbFrame &frame, FittedSize size, uint8_t *out) {
    copy_scaled(frame, {0, 0, frame.w, frame.h}, size, 3, out);
}

void copy_scaled(const RgbFrame &frame, FrameRegion region, FittedSize size, int channels,
                 uint8_t *out) {
    const size_t frame_stride = size_t(frame.w) * 3;
    const size_t out_stride = size_t(size.w) * size_t(channels);
    const bool whole_rows = region.x == 0 && region.w == frame.w && size.w == frame.w;
    // The source column of each output column, at the centre of the pixel it stands for.
    std::vector<size_t> column(size_t(size.w));
    for (int x = 0; x < size.w; ++x)
        column[size_t(x)] =
            size_t(region.x + (2 * int64_t(x) + 1) * region.w / (2 * int64_t(size.w))) * 3;
    for (int y = 0; y < size.h; ++y) {
        const int64_t from_y = region.y + (2 * int64_t(y) + 1) * region.h / (2 * int64_t(size.h));
        const uint8_t *in = &frame.rgb[size_t(from_y) * frame_stride];
        uint8_t *o = out + size_t(y) * out_stride;
        // Only when source and output rows match byte for byte can a row be copied whole.
        if (channels == 3 && whole_rows) {
            std::memcpy(o, in, frame_stride);
        } else if (channels == 3) {
            for (int x = 0; x < size.w; ++x)
                std::memcpy(o + 3 * size_t(x), in + column[size_t(x)], 3);
        } else {
            for (int x = 0; x < size.w; ++x) {
                const uint8_t *p = in + column[size_t(x)];
                uint8_t *q = o + 4 * size_t(x);
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
                q[3] = 255;
            }
        }
    }
}
