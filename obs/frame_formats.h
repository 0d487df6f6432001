// The frame formats OBS delivers to asynchronous video filters, to and from the keyer's RGBA.
//
// YUV frames are turned into RGB with the colour matrix the frame carries (obs_source_frame's
// color_matrix): it is what OBS's own renderer applies, made by the source from its colour space
// and range, so a pixel the key leaves alone keeps the colour OBS would have shown without the
// filter. Values are first held to the frame's range limits (color_range_min, color_range_max)
// only where full_range is false: OBS copies the limits into its cached frames for partial-range
// frames alone, so a full-range frame may carry those of an earlier partial-range one. Chroma is
// taken from the sample that covers the pixel, without interpolation. RGBA, BGRA and BGRX frames
// come across unchanged (BGRX's fourth byte as opaque).
#ifndef ORMELT_OBS_FRAME_FORMATS_H
#define ORMELT_OBS_FRAME_FORMATS_H

#include <cstdint>

#include <obs.h>

#include "rgba_keying/key_settings.h"

// A frame's matrix and range limits in 8-bit levels: R, G and B each from Y, U and V, each held
// to its limits first, plus a constant (with the half for rounding), in single precision as
// OBS's renderer works.
struct YUV_TO_RGB {
    float from[3][3]; // [R, G, B][Y, U, V]
    float constant[3];
    float low[3], high[3]; // Y, U and V's limits
    float matrix[16];      // what they were made from
    float range_min[3];
    float range_max[3];
    bool full_range;
    bool made;
};

// A YUV row unpacked, one Y, U and V a pixel; the caller's, each for the frame's width and one
// pixel more.
struct YUV_ROWS {
    unsigned char *y, *u, *v;
};

bool frame_format_taken(enum video_format format);

// The most bands a frame is converted in at once, each on a thread of its own.
constexpr int kMostConversionBands = 4;

// Writes the frame's width x height pixels into `rgba` (RGBA byte order, rows packed), in `bands`
// bands of rows at once (at most kMostConversionBands), band i by way of `rows[i]` for YUV frames.
// `conversion` is remade when the frame's matrix or range differ from those it holds. False, with
// nothing written, for a format frame_format_taken refuses.
bool frame_to_rgba(const obs_source_frame *frame, YUV_TO_RGB *conversion, const YUV_ROWS *rows,
                   int bands, uint32_t *rgba);

// The YCbCr matrix the chroma key measures in for this frame: BT.601 where a YUV frame carries
// OBS's BT.601 matrix, or an RGB frame comes while OBS's video runs in BT.601; BT.709 otherwise
// (sRGB shares BT.709's primaries, and the HDR spaces are keyed as BT.709).
KeyMatrix frame_key_matrix(const obs_source_frame *frame);

// Writes `rgba` (rows packed) into a BGRA frame of the same size, rows its linesize apart, in
// `bands` bands at once.
void rgba_to_bgra_frame(const uint32_t *rgba, obs_source_frame *bgra, int bands);

#endif
