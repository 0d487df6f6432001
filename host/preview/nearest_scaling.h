// A frame, or a part of it, made to fit a size by taking the nearest pixel: every colour shown is
// one the frame holds, so a keyed area keeps its exact colour and a mask stays black and white.
#ifndef ORMELT_HOST_PREVIEW_NEAREST_SCALING_H
#define ORMELT_HOST_PREVIEW_NEAREST_SCALING_H

#include <cstdint>

#include "host/base/rgb_frame.h"

struct FittedSize {
    int w;
    int h;
};

// A rectangle of a frame's pixels.
struct FrameRegion {
    int x;
    int y;
    int w;
    int h;
};

// The size of a w x h frame scaled down, keeping its shape, until it fits box_w x box_h (0: no
// bound); a frame that fits already keeps its size.
FittedSize fitted_size(int w, int h, int box_w, int box_h);

// Writes `frame` at `size` into `out` (size.w * size.h * 3 bytes, rows top down).
void copy_fitted(const RgbFrame &frame, FittedSize size, uint8_t *out);

// Writes `region` of `frame` (inside it) at `size` (each side at most the region's) into `out`,
// rows top down: 3 bytes a pixel (red, green, blue), or 4 with an opaque alpha.
void copy_scaled(const RgbFrame &frame, FrameRegion region, FittedSize size, int channels,
                 uint8_t *out);

#endif
