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

// The integer form of a frame's matrix and range: for each of R, G, B, its part from each 8-bit
// Y, U and V value, in 1/65536 levels, the range's clamp and the matrix's constant folded in.
struct YUV_TABLES {
    int32_t from_y[3][256];
    int32_t from_u[3][256];
    int32_t from_v[3][256];
    float matrix[16];   // what they were made from
    float range_min[3]; // as the frame had them; an empty range counts as 0..1
    float range_max[3];
    bool full_range;
    bool made;
};

bool frame_format_taken(enum video_format format);

// Writes the frame's width x height pixels into `rgba` (RGBA byte order, rows packed). `tables`
// is remade when the frame's matrix or range differ from those it holds. False, with nothing
// written, for a format frame_format_taken refuses.
bool frame_to_rgba(const obs_source_frame *frame, YUV_TABLES *tables, uint32_t *rgba);

// Writes `rgba` (rows packed) into a BGRA frame of the same size, rows its linesize apart.
void rgba_to_bgra_frame(const uint32_t *rgba, obs_source_frame *bgra);

#endif
