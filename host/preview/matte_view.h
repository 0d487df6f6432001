// What the frei0r panel shows of a keyed frame besides the frame itself: the matte, alpha as grey
// (white kept, black keyed), and the frame laid over a plain colour the user picks, as a
// compositor lays it over a new background. Both come out opaque.
#ifndef ORMELT_HOST_PREVIEW_MATTE_VIEW_H
#define ORMELT_HOST_PREVIEW_MATTE_VIEW_H

#include <array>
#include <cstdint>

#include "host/base/rgb_frame.h"

// The frame's alpha as grey in every channel; a frame without alpha is all white.
void show_matte(RgbFrame &frame);

// The frame over `rgb` (red, green, blue, whatever the frame's order), by its alpha, rounded to
// nearest: an opaque pixel stays, a transparent one takes the colour.
void composite_over(RgbFrame &frame, const std::array<uint8_t, 3> &rgb);

#endif
