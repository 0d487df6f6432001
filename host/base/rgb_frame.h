// A frame as the media layer hands it over: packed 8-bit RGB, rows of 3 * w bytes, upright as it
// is shown; with its time and, for inputs with transparency, its alpha.
#ifndef ORMELT_HOST_BASE_RGB_FRAME_H
#define ORMELT_HOST_BASE_RGB_FRAME_H

#include <cstdint>
#include <vector>

struct RgbFrame {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> rgb;   // red, green, blue; or blue, green, red when `bgr`
    bool bgr = false;           // in the editor's own pixel order, which saves a swap each way
    std::vector<uint8_t> alpha; // w x h, rows of w bytes; empty for an opaque frame
    int64_t pts = 0;            // when it is shown, in the input's time base (MediaInfo)
};

// Bounds on frames the host accepts, so that a damaged header cannot make it take gigabytes:
// 8K UHD fits, with room for odd sizes.
constexpr int kMaxFrameSide = 16384;
constexpr int64_t kMaxFramePixels = int64_t(1) << 25;

// True when w x h is a frame the host can take.
inline bool frame_size_acceptable(int64_t w, int64_t h) {
    return w > 0 && h > 0 && w <= kMaxFrameSide && h <= kMaxFrameSide && w * h <= kMaxFramePixels;
}

#endif
