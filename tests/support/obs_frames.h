// Frames in OBS's formats made from an RGBA picture, for the OBS filter's tests and benchmark,
// with the RGB each frame holds worked out apart from the filter.
#ifndef ORMELT_TESTS_OBS_FRAMES_H
#define ORMELT_TESTS_OBS_FRAMES_H

#include <cstdint>
#include <vector>

#include <obs.h>

#include "tests/support/frei0r_plugin.h"

// A frame in one of OBS's formats, its planes held here, rows padded past their width.
struct TestFrame {
    std::vector<uint8_t> planes[3];
    obs_source_frame2 frame{};
    std::vector<Rgba> rgb; // what the frame holds, as RGBA: the frei0r filter's input
};

struct FormatCase {
    enum video_format format;
    enum video_colorspace colorspace;
    enum video_range_type range;
};

inline bool is_yuv(enum video_format f) {
    return f != VIDEO_FORMAT_BGRA && f != VIDEO_FORMAT_RGBA && f != VIDEO_FORMAT_BGRX;
}

// The picture in the format: four-byte formats hold it as it is (BGRX's fourth byte junk, and its
// RGB opaque); YUV formats hold each pixel's Y, and each chroma block's U and V from its top-left
// pixel, by the BT.709 equations whatever the colour space says (any YUV will do), with the last
// row sweeping Y, U and V over all their values, past the ends of a partial range. The frame's
// `rgb` is what its own matrix makes of what it holds, worked out in double.
TestFrame obs_frame(const FormatCase &fc, int w, int h, const std::vector<Rgba> &picture);

#endif
