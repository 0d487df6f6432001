// Frames in from anything FFmpeg's libraries read, upright as a player shows them, with their own
// time stamps and their transparency; audio packets kept for a writer that copies them.
#ifndef ORMELT_HOST_MEDIA_FFMPEG_READER_H
#define ORMELT_HOST_MEDIA_FFMPEG_READER_H

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/media/ffmpeg_common.h"
#include "host/media/ffmpeg_scaler.h"
#include "host/media/media.h"

class FfmpegReader : public FrameReader {
  public:
    explicit FfmpegReader(const std::string &path) : path_(path) {}
    ~FfmpegReader() override;
    // Apart from the constructor, so that the destructor frees a half-opened input. Throws
    // HostError.
    void open();

    const MediaInfo &info() const override {
        return info_;
    }
    bool read(RgbFrame &frame) override;
    bool read_into(RgbFrame &frame, uint8_t *pixels, size_t capacity) override;
    bool skip() override;
    // Any frame, by the index of the video's packets: from the last key frame at or before it.
    bool seek(int64_t number) override;

    AVStream *audio_stream() const {
        return audio_index_ >= 0 ? format_->streams[audio_index_] : nullptr;
    }
    // Where the output's time starts, in AV_TIME_BASE units: the input's start when it is later
    // than 0 (a stream cut from a broadcast), else 0, so that audio before the first frame (an
    // encoder's priming) keeps its place.
    int64_t time_origin() const;
    void give_editor_order() override {
        editor_order_ = true;
    }
    void keep_audio() {
        keep_audio_ = true;
    }
    // Audio packets read so far; the caller owns them. May be called while another thread reads.
    std::deque<AVPacket *> take_audio() {
        std::lock_guard<std::mutex> lock(audio_mutex_);
        return std::exchange(audio_, {});
    }

  private:
    void open_decoder(const AVStream *stream);
    void read_orientation(const AVStream *stream);
    void count_frames(const AVStream *stream);
    bool build_index();
    bool next_frame();
    int64_t frame_pts();
    void convert(RgbFrame &out, uint8_t *pixels = nullptr);
    void rotate(RgbFrame &out);

    std::string path_;
    AVFormatContext *format_ = nullptr;
    AVCodecContext *decoder_ = nullptr;
    Scaler scaler_;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    int video_index_ = -1;
    int audio_index_ = -1;
    bool keep_audio_ = false;
    bool editor_order_ = false;
    std::mutex audio_mutex_;
    std::deque<AVPacket *> audio_;
    int64_t decoded_ = 0; // frames given or passed over; the number of the next
    int64_t last_pts_ = AV_NOPTS_VALUE;
    bool pending_ = false; // frame_ holds the next frame, decoded by seek()
    // Every frame's pts in showing order, and which of them are key frames, from one pass over
    // the packets; empty until seeking needs it.
    std::vector<int64_t> index_pts_;
    std::vector<int64_t> key_frames_;
    bool index_tried_ = false;
    std::vector<uint8_t> unturned_; // a frame before its rotation
    std::vector<uint8_t> rgba_;     // a frame with transparency, before it is parted
    MediaInfo info_;
};

#endif
