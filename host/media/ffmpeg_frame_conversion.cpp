/*
 * Turns a decoded frame into the editor's packed three-byte pixels, or into planes for a worker to
 * convert. frame_to_rgb picks the packed format through packed_target. When there is no alpha and
 * no swap, swscale writes straight into rgb. Otherwise each converted band goes through
 * unpack_row, which parts off the fourth byte and swaps red and blue as needed. lay_out_planes
 * fixes offsets and padded strides, and copy_planes then fills memory at exactly those places.
 */
#include "host/media/ffmpeg_frame_conversion.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "host/base/padded_layout.h"

AVPixelFormat packed_target(AVPixelFormat format, int h, bool bgr, int pixel_bytes, bool &swap) {
    // For example, yuv420p 1080 rows high with bgr asks swscale for BGR24 with no swap; the same
    // at 1081 rows, or nv12, asks for RGB24 with swap set.
    const bool straight =
        h % 2 == 0 && (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P ||
                       format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUVJ422P ||
                       format == AV_PIX_FMT_YUV444P || format == AV_PIX_FMT_YUVJ444P ||
                       format == AV_PIX_FMT_YUVA420P);
    swap = bgr && !straight;
    const bool blue_first = bgr && straight;
    if (pixel_bytes == 4) return blue_first ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA;
    return blue_first ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_RGB24;
}

void unpack_row(const uint8_t *from, size_t step, bool swap, size_t w, uint8_t *to,
                uint8_t *alpha) {
    // With swap set the source is red first, so its byte 2 (blue) is written first and its byte 0
    // (red) last.
    const int red = swap ? 2 : 0, blue = swap ? 0 : 2;
    for (size_t x = 0; x < w; ++x, from += step, to += 3) {
        to[0] = from[red];
        to[1] = from[1];
        to[2] = from[blue];
        if (alpha) alpha[x] = from[3];
    }
}

bool frame_to_rgb(Scaler &scaler, const AVFrame &frame, bool bgr, uint8_t *rgb,
                  std::vector<uint8_t> &alpha) {
    const AVPixelFormat format = AVPixelFormat(frame.format);
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor) return false;
    const int w = frame.width, h = frame.height;
    const size_t width = size_t(w);
    const FrameColour colour{frame.colorspace, frame.color_range};
    const bool with_alpha = descriptor->flags & AV_PIX_FMT_FLAG_ALPHA;
    bool swap = false;
    // Asks for four bytes a pixel when the format has alpha, so the alpha survives to be parted
    // off.
    const AVPixelFormat target = packed_target(format, h, bgr, with_alpha ? 4 : 3, swap);
    if (!with_alpha) alpha.clear();
    // This is the fast path: rows land in rgb directly, 3 * width bytes apart.
    if (!with_alpha && !swap)
        return scaler.scale_into_rows(frame.data, frame.linesize, format, w, h, target, rgb,
                                      width * 3, colour);
    // alpha holds one byte a pixel, width x height, indexed by row as rgb is.
    if (with_alpha) alpha.resize(width * size_t(h));
    // Parted into the editor's pixels and the alpha, or swapped, while the band is still in the
    // cache.
    const size_t step = with_alpha ? 4 : 3;
    return scaler.scale_in_bands(
        frame.data, frame.linesize, format, w, h, target,
        [&](const uint8_t *rows, size_t stride, int first, int count) {
            for (int i = 0; i < count; ++i)
                unpack_row(rows + size_t(i) * stride, step, swap, width,
                           rgb + size_t(first + i) * width * 3,
                           with_alpha ? &alpha[size_t(first + i) * width] : nullptr);
        },
        colour);
}

bool lay_out_planes(const AVFrame &frame, DecodedPlanes &planes, size_t capacity) {
    // Reset first so that planes reads as empty whenever false is returned.
    planes = DecodedPlanes{};
    const AVPixelFormat format = AVPixelFormat(frame.format);
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    // Only what swscale takes as it comes: frames with transparency, a palette or in hardware
    // are made into the editor's pixels by the reader.
    if (!descriptor ||
        (descriptor->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_HWACCEL |
                              AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
        !sws_isSupportedInput(format))
        return false;
    int strides[4] = {};
    if (av_image_fill_linesizes(strides, format, frame.width) < 0) return false;
    // swscale only reads these: rows padded to FFmpeg's alignment and the slack after each plane
    // are enough, as in its own frames.
    ptrdiff_t padded[4] = {};
    // Planes with no row length stay 0, which copy_planes takes as the end of the planes.
    for (int i = 0; i < 4; ++i)
        padded[i] = strides[i] > 0 ? ptrdiff_t(padded_to_alignment(size_t(strides[i]))) : 0;
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, format, frame.height, padded) < 0) return false;
    DecodedPlanes laid;
    size_t at = 0;
    for (int i = 0; i < 4 && sizes[i] > 0; ++i) {
        laid.offsets[i] = at;
        laid.strides[i] = int32_t(padded[i]);
        // Offsets run on with kPlaneSlack after each plane, and capacity is checked after each
        // one, so a frame too large is refused before anything is copied.
        at += sizes[i] + kPlaneSlack;
        if (at > capacity) return false;
    }
    // A format that yields no plane sizes leaves nothing to lay out.
    if (at == 0) return false;
    laid.bytes = at;
    laid.format = format;
    laid.colour_space = frame.colorspace;
    laid.colour_range = frame.color_range;
    planes = laid;
    return true;
}

void copy_planes(const AVFrame &frame, const DecodedPlanes &planes, uint8_t *memory) {
    uint8_t *to[4] = {};
    int strides[4] = {};
    // Stops at the first zero stride, where lay_out_planes left planes unset; av_image_copy copies
    // only width x height, leaving padding and slack as they were.
    for (int i = 0; i < 4 && planes.strides[i] > 0; ++i) {
        to[i] = memory + planes.offsets[i];
        strides[i] = planes.strides[i];
    }
    av_image_copy(to, strides, const_cast<const uint8_t **>(frame.data), frame.linesize,
                  AVPixelFormat(frame.format), frame.width, frame.height);
}
