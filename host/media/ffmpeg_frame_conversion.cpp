#include "host/media/ffmpeg_frame_conversion.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "host/base/padded_layout.h"

bool frame_to_rgb(Scaler &scaler, const AVFrame &frame, bool bgr, uint8_t *rgb,
                  std::vector<uint8_t> &alpha) {
    const AVPixelFormat format = AVPixelFormat(frame.format);
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor) return false;
    const int w = frame.width, h = frame.height;
    const size_t width = size_t(w);
    if (!(descriptor->flags & AV_PIX_FMT_FLAG_ALPHA)) {
        alpha.clear();
        return scaler.scale_into_rows(frame.data, frame.linesize, format, w, h,
                                      bgr ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_RGB24, rgb, width * 3);
    }
    alpha.resize(width * size_t(h));
    // Four bytes a pixel, parted into the two while the band is still in the cache.
    return scaler.scale_in_bands(frame.data, frame.linesize, format, w, h,
                                 bgr ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA,
                                 [&](const uint8_t *rows, size_t stride, int first, int count) {
                                     for (int i = 0; i < count; ++i) {
                                         const uint8_t *from = rows + size_t(i) * stride;
                                         uint8_t *to = rgb + size_t(first + i) * width * 3;
                                         uint8_t *to_alpha = &alpha[size_t(first + i) * width];
                                         for (size_t x = 0; x < width; ++x, from += 4, to += 3) {
                                             to[0] = from[0];
                                             to[1] = from[1];
                                             to[2] = from[2];
                                             to_alpha[x] = from[3];
                                         }
                                     }
                                 });
}

bool lay_out_planes(const AVFrame &frame, DecodedPlanes &planes, size_t capacity) {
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
    for (int i = 0; i < 4; ++i)
        padded[i] = strides[i] > 0 ? ptrdiff_t(padded_to_alignment(size_t(strides[i]))) : 0;
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, format, frame.height, padded) < 0) return false;
    DecodedPlanes laid;
    size_t at = 0;
    for (int i = 0; i < 4 && sizes[i] > 0; ++i) {
        laid.offsets[i] = at;
        laid.strides[i] = int32_t(padded[i]);
        at += sizes[i] + kPlaneSlack;
        if (at > capacity) return false;
    }
    if (at == 0) return false;
    laid.bytes = at;
    laid.format = format;
    planes = laid;
    return true;
}

void copy_planes(const AVFrame &frame, const DecodedPlanes &planes, uint8_t *memory) {
    uint8_t *to[4] = {};
    int strides[4] = {};
    for (int i = 0; i < 4 && planes.strides[i] > 0; ++i) {
        to[i] = memory + planes.offsets[i];
        strides[i] = planes.strides[i];
    }
    av_image_copy(to, strides, const_cast<const uint8_t **>(frame.data), frame.linesize,
                  AVPixelFormat(frame.format), frame.width, frame.height);
}
