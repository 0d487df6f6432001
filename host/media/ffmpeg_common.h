// What the FFmpeg reader and writers share: error texts, owners for FFmpeg's objects, the scaler
// flags of the ffmpeg program, and the audio a reader hands a writer.
#ifndef ORMELT_HOST_MEDIA_FFMPEG_COMMON_H
#define ORMELT_HOST_MEDIA_FFMPEG_COMMON_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

// The flags the ffmpeg program gives the scale filter it puts between a decoder and a pixel format
// asked for: the host's pixels are those of `ffmpeg -i clip -pix_fmt rgb24`, and what it writes
// is what `ffmpeg -pix_fmt yuv420p` would make of the same pixels. Bilinear or bit-exact flags
// differ from those wherever chroma is interpolated (4:2:0 other than 8-bit planar at even sizes,
// odd sizes). swscale's fast paths for 8-bit 4:2:0 are taken all the same.
constexpr int kScaleFlags = SWS_BICUBIC;

// A name the user gave, as FFmpeg is to open it: always the file of that name. FFmpeg reads a
// name as a URL, so "concat:a.mp4", "pipe:1" or "http:..." would otherwise open something else.
inline std::string file_url(const std::string &path) {
    return "file:" + path;
}

// What opening an input may reach: its own files and no other protocol, also for playlists and
// references inside the file.
inline int allow_files_only(AVDictionary **options) {
    return av_dict_set(options, "protocol_whitelist", "file", 0);
}

inline std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

// Deleters for FFmpeg's objects, by the function that frees each: most take the pointer's address,
// a few the pointer itself.
template <auto free_function> struct FreedByAddress {
    template <typename T> void operator()(T *object) const {
        free_function(&object);
    }
};
template <auto free_function> struct FreedByValue {
    template <typename T> void operator()(T *object) const {
        free_function(object);
    }
};
using InputOwner = std::unique_ptr<AVFormatContext, FreedByAddress<avformat_close_input>>;
using PacketOwner = std::unique_ptr<AVPacket, FreedByAddress<av_packet_free>>;
using FrameOwner = std::unique_ptr<AVFrame, FreedByAddress<av_frame_free>>;
using CodecOwner = std::unique_ptr<AVCodecContext, FreedByAddress<avcodec_free_context>>;
using ScalerOwner = std::unique_ptr<SwsContext, FreedByValue<sws_freeContext>>;

// An output container: its file closed, if open, before the context is freed.
struct OutputCloser {
    void operator()(AVFormatContext *output) const {
        if (output->pb) avio_closep(&output->pb);
        avformat_free_context(output);
    }
};
using OutputOwner = std::unique_ptr<AVFormatContext, OutputCloser>;

// The audio of an input, read alongside its frames, for a writer that copies it.
class AudioSource {
  public:
    virtual ~AudioSource() = default;
    virtual const AVStream *audio_stream() const = 0;
    // Where the output's time starts, in AV_TIME_BASE units: the input's start when it is later
    // than 0 (a stream cut from a broadcast), else 0, so that audio before the first frame (an
    // encoder's priming) keeps its place.
    virtual int64_t time_origin() const = 0;
    // From now on the audio packets read are kept until taken.
    virtual void keep_audio() = 0;
    // The packets kept so far. May be called while another thread reads.
    virtual std::deque<PacketOwner> take_audio() = 0;
};

#endif
