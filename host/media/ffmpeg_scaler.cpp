/*
 * Converts images between pixel formats at one size through swscale, working in the caller's
 * memory or, for one-plane outputs, in a padded band buffer of the scaler's own. Every conversion
 * first calls prepare(), which rebuilds the context only when size or formats change and otherwise
 * just restates the frame's matrix and range. view() wraps the caller's planes in the two kept
 * AVFrames so swscale's frame interface can use them, and each conversion unreferences them before
 * returning. scale() converts a whole frame at once; scale_in_bands() receives a few rows at a
 * time into the band buffer and hands each band to a callback; scale_into_rows() uses that
 * callback to copy the rows out at an exact width.
 */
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
    // Drops any view left from before, so the frame holds only what is set below.
    av_frame_unref(frame);
    frame->format = format;
    frame->width = w;
    frame->height = h;
    for (int i = 0; i < 4; ++i) {
        frame->data[i] = const_cast<uint8_t *>(planes[i]);
        frame->linesize[i] = strides[i];
    }
    // A one-byte reference whose free does nothing marks the frame as reference-counted for
    // swscale without taking ownership of the caller's memory.
    frame->buf[0] = av_buffer_create(frame->data[0], 1, keep, nullptr, 0);
    return frame->buf[0] != nullptr;
}

// The matrix the scale filter takes for a frame: the one it names, BT.601 where it names none
// that swscale has.
const int *matrix_of(int space) {
    // Spaces outside BT.709 to BT.2020 CL, and YCgCo within that span, fall back to BT.470BG's
    // matrix, which is BT.601.
    if (space < AVCOL_SPC_BT709 || space > AVCOL_SPC_BT2020_CL || space == AVCOL_SPC_YCGCO)
        space = AVCOL_SPC_BT470BG;
    return sws_getCoefficients(space);
}

// What the scale filter tells swscale before each frame: that matrix both ways, and the frame's
// range where it states one. Unchanged details cost swscale nothing.
void describe(SwsContext *context, const FrameColour &colour) {
    int *from_table = nullptr, *to_table = nullptr;
    int from_full = 0, to_full = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(context, &from_table, &from_full, &to_table, &to_full, &brightness,
                                 &contrast, &saturation) < 0)
        return;
    const int *matrix = matrix_of(colour.space);
    // Only the source range is overridden, and only when the frame states one; the destination
    // range stays as the context already has it.
    if (colour.range != AVCOL_RANGE_UNSPECIFIED) from_full = colour.range == AVCOL_RANGE_JPEG;
    sws_setColorspaceDetails(context, matrix, from_full, matrix, to_full, brightness, contrast,
                             saturation);
}

} // namespace

Scaler::Scaler() : from_(av_frame_alloc()), to_(av_frame_alloc()) {}

bool Scaler::prepare(int w, int h, AVPixelFormat from, AVPixelFormat to,
                     const FrameColour &colour) {
    // Reused context: only the colour details can differ from the last frame.
    if (context_ && w == w_ && h == h_ && from == from_format_ && to == to_format_) {
        describe(context_.get(), colour);
        return true;
    }
    context_.reset(sws_alloc_context());
    if (!context_) return false;
    av_opt_set_int(context_.get(), "srcw", w, 0);
    av_opt_set_int(context_.get(), "srch", h, 0);
    av_opt_set_int(context_.get(), "src_format", from, 0);
    av_opt_set_int(context_.get(), "dstw", w, 0);
    av_opt_set_int(context_.get(), "dsth", h, 0);
    av_opt_set_int(context_.get(), "dst_format", to, 0);
    av_opt_set_int(context_.get(), "sws_flags", kScaleFlags, 0);
    // The filter sites yuv420p's chroma as MPEG-2 does, between two rows, and leaves the rest to
    // swscale.
    constexpr int kBetweenRows = 128, kSwscalesOwn = -513;
    av_opt_set_int(context_.get(), "src_v_chr_pos",
                   from == AV_PIX_FMT_YUV420P ? kBetweenRows : kSwscalesOwn, 0);
    av_opt_set_int(context_.get(), "dst_v_chr_pos",
                   to == AV_PIX_FMT_YUV420P ? kBetweenRows : kSwscalesOwn, 0);
    // Clearing the context on failure makes the next call rebuild it instead of matching the
    // stored size and formats.
    if (sws_init_context(context_.get(), nullptr, nullptr) < 0) {
        context_.reset();
        return false;
    }
    describe(context_.get(), colour);
    w_ = w;
    h_ = h;
    from_format_ = from;
    to_format_ = to;
    return true;
}

bool Scaler::scale(const uint8_t *const from_planes[4], const int from_strides[4],
                   AVPixelFormat from, int w, int h, uint8_t *const to_planes[4],
                   const int to_strides[4], AVPixelFormat to, const FrameColour &colour) {
    // from_ or to_ is null when allocation failed in the constructor.
    if (!from_ || !to_ || !prepare(w, h, from, to, colour)) return false;
    const bool viewed = view(from_.get(), from_planes, from_strides, from, w, h) &&
                        view(to_.get(), to_planes, to_strides, to, w, h);
    const bool scaled = viewed && sws_scale_frame(context_.get(), to_.get(), from_.get()) >= 0;
    av_frame_unref(from_.get());
    av_frame_unref(to_.get());
    return scaled;
}

bool Scaler::scale_in_bands(const uint8_t *const from_planes[4], const int from_strides[4],
                            AVPixelFormat from, int w, int h, AVPixelFormat to,
                            const BandTaker &take, const FrameColour &colour) {
    // The band buffer is one plane, so only one-plane outputs can go through it.
    if (!from_ || !to_ || av_pix_fmt_count_planes(to) != 1 || !prepare(w, h, from, to, colour))
        return false;
    const int row_bytes = av_image_get_linesize(to, w, 0);
    if (row_bytes <= 0) return false;
    const size_t stride = padded_stride(size_t(row_bytes));
    // The stride must fit the int linesize swscale takes.
    if (stride > size_t(INT32_MAX)) return false;
    // Bands of whole steps of what swscale makes at once, some 16 rows: a few hundred kilobytes
    // at the widest.
    const int step = int(std::max(1u, sws_receive_slice_alignment(context_.get())));
    // Example: with a step of 4 and h = 1080, rows = 16; with a step of 32, rows = 32. When h is
    // not a multiple of the step, as with 1081 rows and a step of 2, the whole frame is one band.
    const int rows = h % step != 0 ? h : std::min(h, (16 + step - 1) / step * step);
    const size_t bytes = padded_plane_bytes(stride, size_t(rows));
    // Reallocates only when the size changes; after a failure band_bytes_ is 0, so the next call
    // tries again.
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
        // Each band starts a frame, sends the whole source as one slice and receives only that
        // band's rows.
        scaled = view(to_.get(), to_planes, to_strides, to, w, h) &&
                 sws_frame_start(context_.get(), to_.get(), from_.get()) >= 0 &&
                 sws_send_slice(context_.get(), 0, unsigned(h)) >= 0 &&
                 sws_receive_slice(context_.get(), unsigned(first), unsigned(count)) >= 0;
        sws_frame_end(context_.get());
        av_frame_unref(to_.get());
        // A band that failed is not handed on, and the loop stops there.
        if (scaled) take(band_.get(), stride, first, count);
    }
    av_frame_unref(from_.get());
    return scaled;
}

bool Scaler::scale_into_rows(const uint8_t *const from_planes[4], const int from_strides[4],
                             AVPixelFormat from, int w, int h, AVPixelFormat to, uint8_t *to_rows,
                             size_t to_stride, const FrameColour &colour) {
    const int row_bytes = av_image_get_linesize(to, w, 0);
    return row_bytes > 0 && scale_in_bands(
                                from_planes, from_strides, from, w, h, to,
                                [&](const uint8_t *rows, size_t stride, int first, int count) {
                                    // Copies row_bytes of each row and leaves the band's padding
                                    // behind.
                                    for (int i = 0; i < count; ++i)
                                        std::memcpy(to_rows + size_t(first + i) * to_stride,
                                                    rows + size_t(i) * stride, size_t(row_bytes));
                                },
                                colour);
}
