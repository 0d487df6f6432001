// Pixel format conversions of unchanged size through swscale, made on several threads in slices,
// which gives the same bytes as one thread: the bit-exact flags make two runs or two machines
// agree. The context is made again only when the sizes or formats change.
#ifndef ORMELT_HOST_MEDIA_FFMPEG_SCALER_H
#define ORMELT_HOST_MEDIA_FFMPEG_SCALER_H

#include <cstdint>
#include <functional>
#include <vector>

#include "host/media/ffmpeg_common.h"

class Scaler {
  public:
    // `threads`: 0 for as many as the processor has, up to 8.
    explicit Scaler(int threads = 0);

    // Converts the w x h image in `from_planes` into `to_planes`. False when swscale cannot.
    bool scale(const uint8_t *const from_planes[4], const int from_strides[4], AVPixelFormat from,
               int w, int h, uint8_t *const to_planes[4], const int to_strides[4],
               AVPixelFormat to);

    // As scale(), into one plane of `to_stride` bytes a row, made a band of rows at a time in a
    // buffer of its own: `take` gets each band while it is still in the processor's cache, with
    // the number of its first row and how many rows it holds.
    bool scale_in_bands(const uint8_t *const from_planes[4], const int from_strides[4],
                        AVPixelFormat from, int w, int h, AVPixelFormat to, int to_stride,
                        const std::function<void(const uint8_t *rows, int first, int count)> &take);

  private:
    bool prepare(int w, int h, AVPixelFormat from, AVPixelFormat to);

    ScalerOwner context_;
    FrameOwner from_; // views of the caller's images, for swscale's threaded interface
    FrameOwner to_;
    int threads_ = 0;
    std::vector<uint8_t> band_;
    int w_ = 0, h_ = 0;
    AVPixelFormat from_format_ = AV_PIX_FMT_NONE, to_format_ = AV_PIX_FMT_NONE;
};

#endif
