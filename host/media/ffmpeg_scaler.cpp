#include "host/media/ffmpeg_scaler.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "host/base/padded_layout.h"

namespace {

// The image stays the caller's: the view's buffer frees nothing.
void keep(void *, uint8_t *) {}

bool view(AVFrame *frame, const uint8_t *const planes[4], const int strides[4],
          AVPixelFormat format, int w, int h) {
    av_frame_unref(frame);
    frame->format = format;
    frame->width = w;
    frame->height = h;
    for (int i = 0; i < 4; ++i) {
        frame->data[i] = const_cast<uint8_t *>(planes[i]);
        frame->linesize[i] = strides[i];
    }
    frame->buf[0] = av_buffer_create(frame->data[0], 1, keep, nullptr, 0);
    return frame->buf[0] != nullptr;
}

} // namespace

Scaler::Scaler() : from_(av_frame_alloc()), to_(av_frame_alloc()) {}

bool Scaler::prepare(int w, int h, AVPixelFormat from, AVPixelFormat to) {
    if (context_ && w == w_ && h == h_ && from == from_format_ && to == to_format_) return true;
    context_.reset(sws_alloc_context());
    if (!context_) return false;
    av_opt_set_int(context_.get(), "srcw", w, 0);
    av_opt_set_int(context_.get(), "srch", h, 0);
    av_opt_set_int(context_.get(), "src_format", from, 0);
    av_opt_set_int(context_.get(), "dstw", w, 0);
    av_opt_set_int(context_.get(), "dsth", h, 0);
    av_opt_set_int(context_.get(), "dst_format", to, 0);
    av_opt_set_int(context_.get(), "sws_flags", kScaleFlags, 0);
    if (sws_init_context(context_.get(), nullptr, nullptr) < 0) {
        context_.reset();
        return false;
    }
    w_ = w;
    h_ = h;
    from_format_ = from;
    to_format_ = to;
    return true;
}

bool Scaler::scale(const uint8_t *const from_planes[4], const int from_strides[4],
                   AVPixelFormat from, int w, int h, uint8_t *const to_planes[4],
                   const int to_strides[4], AVPixelFormat to) {
    if (!from_ || !to_ || !prepare(w, h, from, to)) return false;
    const bool viewed = view(from_.get(), from_planes, from_strides, from, w, h) &&
                        view(to_.get(), to_planes, to_strides, to, w, h);
    const bool scaled = viewed && sws_scale_frame(context_.get(), to_.get(), from_.get()) >= 0;
    av_frame_unref(from_.get());
    av_frame_unref(to_.get());
    return scaled;
}

bool Scaler::scale_in_bands(const uint8_t *const from_planes[4], const int from_strides[4],
                            AVPixelFormat from, int w, int h, AVPixelFormat to,
                            const BandTaker &take) {
    if (!from_ || !to_ || av_pix_fmt_count_planes(to) != 1 || !prepare(w, h, from, to))
        return false;
    const int row_bytes = av_image_get_linesize(to, w, 0);
    if (row_bytes <= 0) return false;
    const size_t stride = padded_stride(size_t(row_bytes));
    if (stride > size_t(INT32_MAX)) return false;
    // Bands of whole steps of what swscale makes at once, some 16 rows: a few hundred kilobytes
    // at the widest.
    const int step = int(std::max(1u, sws_receive_slice_alignment(context_.get())));
    const int rows = h % step != 0 ? h : std::min(h, (16 + step - 1) / step * step);
    const size_t bytes = padded_plane_bytes(stride, size_t(rows));
    if (bytes != band_bytes_) {
        band_.reset(static_cast<uint8_t *>(av_malloc(bytes)));
        band_bytes_ = band_ ? bytes : 0;
        if (!band_) return false;
    }
    if (!view(from_.get(), from_planes, from_strides, from, w, h)) return false;
    bool scaled = true;
    for (int first = 0; scaled && first < h; first += rows) {
        const int count = std::min(rows, h - first);
        // swscale writes row y at the image's start plus y rows: the image starts where the band
        // would sit in a whole frame. The address is only ever used offset back into the band.
        const uintptr_t start =
            reinterpret_cast<uintptr_t>(band_.get()) - uintptr_t(first) * uintptr_t(stride);
        uint8_t *const to_planes[4] = {reinterpret_cast<uint8_t *>(start), nullptr, nullptr,
                                       nullptr};
        const int to_strides[4] = {int(stride), 0, 0, 0};
        scaled = view(to_.get(), to_planes, to_strides, to, w, h) &&
                 sws_frame_start(context_.get(), to_.get(), from_.get()) >= 0 &&
                 sws_send_slice(context_.get(), 0, unsigned(h)) >= 0 &&
                 sws_receive_slice(context_.get(), unsigned(first), unsigned(count)) >= 0;
        sws_frame_end(context_.get());
        av_frame_unref(to_.get());
        if (scaled) take(band_.get(), stride, first, count);
    }
    av_frame_unref(from_.get());
    return scaled;
}

bool Scaler::scale_into_rows(const uint8_t *const from_planes[4], const int from_strides[4],
                             AVPixelFormat from, int w, int h, AVPixelFormat to, uint8_t *to_rows,
                             size_t to_stride) {
    const int row_bytes = av_image_get_linesize(to, w, 0);
    return row_bytes > 0 &&
           scale_in_bands(from_planes, from_strides, from, w, h, to,
                          [&](const uint8_t *rows, size_t stride, int first, int count) {
                              for (int i = 0; i < count; ++i)
                                  std::memcpy(to_rows + size_t(first + i) * to_stride,
                                              rows + size_t(i) * stride, size_t(row_bytes));
                          });
}
