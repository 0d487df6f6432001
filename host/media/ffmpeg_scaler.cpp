#include "host/media/ffmpeg_scaler.h"

#include <algorithm>
#include <thread>

extern "C" {
#include <libavutil/opt.h>
}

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

Scaler::~Scaler() {
    sws_freeContext(context_);
    av_frame_free(&from_);
    av_frame_free(&to_);
}

bool Scaler::prepare(int w, int h, AVPixelFormat from, AVPixelFormat to) {
    if (context_ && w == w_ && h == h_ && from == from_format_ && to == to_format_) return true;
    sws_freeContext(context_);
    context_ = sws_alloc_context();
    if (!context_) return false;
    const int threads = int(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    av_opt_set_int(context_, "srcw", w, 0);
    av_opt_set_int(context_, "srch", h, 0);
    av_opt_set_int(context_, "src_format", from, 0);
    av_opt_set_int(context_, "dstw", w, 0);
    av_opt_set_int(context_, "dsth", h, 0);
    av_opt_set_int(context_, "dst_format", to, 0);
    av_opt_set_int(context_, "sws_flags", kScaleFlags, 0);
    av_opt_set_int(context_, "threads", threads, 0);
    if (sws_init_context(context_, nullptr, nullptr) < 0) {
        sws_freeContext(context_);
        context_ = nullptr;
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
    const bool viewed = view(from_, from_planes, from_strides, from, w, h) &&
                        view(to_, to_planes, to_strides, to, w, h);
    const bool scaled = viewed && sws_scale_frame(context_, to_, from_) >= 0;
    av_frame_unref(from_);
    av_frame_unref(to_);
    return scaled;
}
