// What the FFmpeg reader and writers share: error texts, owners for FFmpeg's objects, and the
// scaler flags that keep conversions the same on every machine.
#ifndef ORMELT_HOST_MEDIA_FFMPEG_COMMON_H
#define ORMELT_HOST_MEDIA_FFMPEG_COMMON_H

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

// Bit-exact conversions, so that two runs or two machines never differ; bilinear chroma keeps
// them on swscale's fast paths (full chroma interpolation and accurate rounding cost more than the
// keying itself).
constexpr int kScaleFlags = SWS_BILINEAR | SWS_BITEXACT;

inline std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

struct InputCloser {
    void operator()(AVFormatContext *format) const {
        avformat_close_input(&format);
    }
};
using InputOwner = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFreer {
    void operator()(AVPacket *packet) const {
        av_packet_free(&packet);
    }
};
using PacketOwner = std::unique_ptr<AVPacket, PacketFreer>;

// The name in lower case, from the last dot on.
std::string lower_extension(const std::string &path);

#endif
