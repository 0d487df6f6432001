// Pixel format conversions of unchanged size through swscale, on the calling thread, set up as the
// ffmpeg program's scale filter sets them up: its flags, its chroma siting for yuv420p, and each
// frame's matrix and range as the frame states them. The context is made again only when the
// sizes or formats change, and is kept from frame to frame as the filter keeps it: swscale reads
// rows of the frame before at the foot of a 4:2:0 frame of odd height. swscale's own slice threads
// (5.1) are not used: packed RGB into 4:2:0 differs near the slices' edges from run to run, and its
// conversions into packed RGB write into the first row of the next slice. One thread costs some
// 1 ms more a 1080 x 1920 frame.
//
// swscale's vector code writes past the ends of rows (padded_layout.h): whatever it writes into
// is laid out as FFmpeg lays out its own frames, and packed rows of exact width are copied out of
// the scaler's own padded buffer, never written by swscale in place.
#ifndef ORMELT_HOST_MEDIA_FFMPEG_SCALER_H
#define ORMELT_HOST_MEDIA_FFMPEG_SCALER_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "host/media/ffmpeg_common.h"

// How a frame's colours are coded, as its AVFrame says: its AVColorSpace and AVColorRange.
struct FrameColour {
    int space = AVCOL_SPC_UNSPECIFIED;
    int range = AVCOL_RANGE_UNSPECIFIED;
};

class Scaler {
  public:
    // Each band of rows: the first's address, the bytes from one row to the next, the number of
    // the first row in the frame and how many rows the band holds.
    using BandTaker = std::function<void(const uint8_t *rows, size_t stride, int first, int count)>;

    Scaler();

    // Converts the w x h image in `from_planes`, coded as `colour` says, into `to_planes`, which
    // are laid out as av_frame_get_buffer lays out a frame. False when swscale cannot.
    bool scale(const uint8_t *const from_planes[4], const int from_strides[4], AVPixelFormat from,
               int w, int h, uint8_t *const to_planes[4], const int to_strides[4], AVPixelFormat to,
               const FrameColour &colour = {});

    // As scale(), into `to`, a format of one plane, made a band of rows at a time in a padded
    // buffer of the scaler's own: `take` gets each band while it is still in the processor's
    // cache.
    bool scale_in_bands(const uint8_t *const from_planes[4], const int from_strides[4],
                        AVPixelFormat from, int w, int h, AVPixelFormat to, const BandTaker &take,
                        const FrameColour &colour = {});

    // As scale_in_bands(), into packed rows of exactly `row_bytes` bytes each, `to_stride` apart.
    bool scale_into_rows(const uint8_t *const from_planes[4], const int from_strides[4],
                         AVPixelFormat from, int w, int h, AVPixelFormat to, uint8_t *to_rows,
                         size_t to_stride, const FrameColour &colour = {});

  private:
    bool prepare(int w, int h, AVPixelFormat from, AVPixelFormat to, const FrameColour &colour);

    ScalerOwner context_;
    FrameOwner from_; // views of the caller's images, for swscale's threaded interface
    FrameOwner to_;
    std::unique_ptr<uint8_t, FreedByValue<av_free>> band_; // aligned as FFmpeg's own buffers
    size_t band_bytes_ = 0;
    int w_ = 0, h_ = 0;
    AVPixelFormat from_format_ = AV_PIX_FMT_NONE, to_format_ = AV_PIX_FMT_NONE;
};

#endif
