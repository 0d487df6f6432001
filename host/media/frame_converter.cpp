#include "host/media/frame_converter.h"

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "host/base/host_error.h"
#include "host/base/padded_layout.h"

FrameConverter::FrameConverter(int w, int h, AVPixelFormat format) : w_(w), h_(h), format_(format) {
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    with_alpha_ = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    next_frame(); // found out now if frames of this format cannot be had
}

AVFrame *FrameConverter::convert(const RgbFrame &in, int64_t pts) {
    AVFrame *frame = next_frame();
    if (in.bgr && format_ == AV_PIX_FMT_BGR0 && !with_alpha_) {
        // The same bytes with a fourth to each pixel: no need for the scaler.
        for (int y = 0; y < h_; ++y) {
            const uint8_t *from = &in.rgb[size_t(y) * size_t(w_) * 3];
            uint8_t *to = frame->data[0] + ptrdiff_t(y) * frame->linesize[0];
            for (int x = 0; x < w_; ++x, from += 3, to += 4) {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
                to[3] = 0;
            }
        }
    } else {
        scale(in, frame);
    }
    frame->pts = pts;
    return frame;
}

AVFrame *FrameConverter::next_frame() {
    for (const FrameOwner &frame : pool_)
        if (av_frame_is_writable(frame.get())) return frame.get();
    if (pool_.size() < 8) {
        FrameOwner frame(av_frame_alloc());
        if (frame) {
            frame->width = w_;
            frame->height = h_;
            frame->format = format_;
            if (av_frame_get_buffer(frame.get(), 0) >= 0) {
                pool_.push_back(std::move(frame));
                return pool_.back().get();
            }
        }
        throw HostError("cannot convert frames to the output's pixel format: out of memory");
    }
    AVFrame *oldest = pool_.front().get();
    std::rotate(pool_.begin(), pool_.begin() + 1, pool_.end());
    if (av_frame_make_writable(oldest) < 0)
        throw HostError("cannot convert frames to the output's pixel format: out of memory");
    return oldest;
}

// swscale's vector code reads past the end of the last row: it reads a copy laid out as
// FFmpeg's frames are, with slack after it, made opaque where the input had no alpha. The copy is
// red first, whatever the frame's order: swscale makes other YUV of blue first (yuv420p at
// 426 x 240), and the ffmpeg program converts red first.
void FrameConverter::scale(const RgbFrame &in, AVFrame *frame) {
    const size_t width = size_t(in.w);
    const size_t channels = with_alpha_ ? 4 : 3;
    const size_t stride = padded_to_alignment(width * channels);
    const int red = in.bgr ? 2 : 0, blue = in.bgr ? 0 : 2;
    source_.resize(padded_plane_bytes(stride, size_t(in.h)));
    for (size_t y = 0; y < size_t(in.h); ++y) {
        const uint8_t *from = &in.rgb[y * width * 3];
        uint8_t *to = &source_[y * stride];
        if (!with_alpha_ && !in.bgr) {
            std::copy_n(from, width * 3, to);
            continue;
        }
        const uint8_t *alpha = in.alpha.empty() ? nullptr : &in.alpha[y * width];
        for (size_t x = 0; x < width; ++x, from += 3, to += channels) {
            to[0] = from[red];
            to[1] = from[1];
            to[2] = from[blue];
            if (with_alpha_) to[3] = alpha ? alpha[x] : 255;
        }
    }
    const uint8_t *planes[4] = {source_.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(stride), 0, 0, 0};
    const AVPixelFormat from = with_alpha_ ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    if (!scaler_.scale(planes, strides, from, w_, h_, frame->data, frame->linesize, format_))
        throw HostError("cannot convert frames to the output's pixel format");
}
