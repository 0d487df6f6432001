// Packed RGB frames made into frames of one encoder's pixel format.
#ifndef ORMELT_HOST_MEDIA_FRAME_CONVERTER_H
#define ORMELT_HOST_MEDIA_FRAME_CONVERTER_H

#include <cstdint>
#include <vector>

#include "host/base/rgb_frame.h"
#include "host/media/ffmpeg_common.h"
#include "host/media/ffmpeg_scaler.h"

// Converts packed RGB (in either order), with its alpha where the frame and the format have one,
// into frames of one encoder's format. Frames rotate through a small pool: an encoder that still
// holds the last one (FFV1 does) is never made to wait for or copy it. Throws HostError.
class FrameConverter {
  public:
    FrameConverter(int w, int h, AVPixelFormat format);
    // The converted frame, with `pts`; the converter's until the encoder lets it go.
    AVFrame *convert(const RgbFrame &in, int64_t pts);

  private:
    AVFrame *next_frame();
    void scale(const RgbFrame &in, AVFrame *frame);

    int w_, h_;
    AVPixelFormat format_;
    bool with_alpha_ = false;
    std::vector<FrameOwner> pool_;
    Scaler scaler_;
    std::vector<uint8_t> source_;
};

#endif
