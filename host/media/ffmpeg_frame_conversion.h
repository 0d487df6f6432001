// A decoded frame made into what the host keys: packed RGB rows of exactly the frame's width, or
// its planes laid out for a worker process to convert. Written by swscale and av_image_copy into
// memory laid out as FFmpeg's own frames are (padded_layout.h); the exact rows are copied out.
#ifndef ORMELT_HOST_MEDIA_FFMPEG_FRAME_CONVERSION_H
#define ORMELT_HOST_MEDIA_FFMPEG_FRAME_CONVERSION_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/base/decoded_planes.h"
#include "host/media/ffmpeg_common.h"
#include "host/media/ffmpeg_scaler.h"

// `frame` into packed 8-bit RGB at `rgb`, rows of 3 * width bytes (blue, green, red when `bgr`);
// its alpha, where its format has one, into `alpha` (width x height), else `alpha` emptied.
// False when swscale cannot convert its format.
bool frame_to_rgb(Scaler &scaler, const AVFrame &frame, bool bgr, uint8_t *rgb,
                  std::vector<uint8_t> &alpha);

// The packed format of `pixel_bytes` (3 or 4) bytes a pixel that a frame of `format`, `h` rows
// high, is converted into, for pixels blue first when `bgr`. swscale makes other pixels blue first
// than red first for many formats and sizes (nv12, deeper ones, 4:2:0 of odd height), and the
// ffmpeg program converts red first: blue first is asked for straight only where the two agree
// (8-bit planar YUV of even height, swscale's fast paths); elsewhere `swap` says to swap red and
// blue on the way out.
AVPixelFormat packed_target(AVPixelFormat format, int h, bool bgr, int pixel_bytes, bool &swap);

// A row of `w` pixels of `step` (3 or 4) bytes in packed_target's format to 3 bytes a pixel at
// `to`, red and blue swapped when `swap`; the fourth bytes to `alpha` where it is not null.
void unpack_row(const uint8_t *from, size_t step, bool swap, size_t w, uint8_t *to, uint8_t *alpha);

// Whether `frame` can travel as decoded, for DecodedConversion to convert: a format that swscale
// takes as it is, whose planes fit in `capacity` bytes laid out one after another, rows padded,
// slack after each plane. `planes` then says where they go.
bool lay_out_planes(const AVFrame &frame, DecodedPlanes &planes, size_t capacity);

// Copies the planes of `frame` into `memory` where lay_out_planes() put them.
void copy_planes(const AVFrame &frame, const DecodedPlanes &planes, uint8_t *memory);

#endif
