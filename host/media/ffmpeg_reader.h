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

class FfmpegReader : public FrameReader, public AudioSource {
  public:
    explicit FfmpegReader(const std::string &path) : path_(path) {}
    // Throws HostError.
    void open();

    const MediaInfo &info() const override {
        return info_;
    }
    bool read(RgbFrame &frame) override;
    bool read_into(RgbFrame &frame, uint8_t *pixels, size_t capacity) override;
    // Frames that swscale takes as they come stay so, in planes one after another.
    bool read_decoded_into(RgbFrame &frame, DecodedPlanes &planes, uint8_t *memory,
                           size_t capacity) override;
    bool skip() override;
    // Any frame, by the index of the video's packets: from the last key frame at or before it.
    bool seek(int64_t number) override;

    void give_editor_order() override {
        editor_order_ = true;
    }
    AudioSource *audio() override {
        return audio_index_ >= 0 ? this : nullptr;
    }

    const AVStream *audio_stream() const override {
        return audio_index_ >= 0 ? format_->streams[audio_index_] : nullptr;
    }
    int64_t time_origin() const override;
    void keep_audio() override {
        keep_audio_ = true;
    }
    std::deque<PacketOwner> take_audio() override {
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
    void check_frame() const;
    // For a frame larger than the memory offered: kept as the next frame.
    LargerFrameKept kept_for_later();
    void convert(RgbFrame &out, uint8_t *pixels = nullptr);
    void rotate(RgbFrame &out);

    std::string path_;
    InputOwner format_;
    CodecOwner decoder_;
    Scaler scaler_;
    PacketOwner packet_;
    FrameOwner frame_;
    int video_index_ = -1;
    int audio_index_ = -1;
    bool keep_audio_ = false;
    bool editor_order_ = false;
    std::mutex audio_mutex_;
    std::deque<PacketOwner> audio_;
    int64_t decoded_ = 0; // frames given or passed over; the number of the next
    int64_t last_pts_ = AV_NOPTS_VALUE;
    bool pending_ = false; // frame_ holds the next frame, decoded by seek() or kept
    // Every frame's pts in showing order, and which of them are key frames, from one pass over
    // the packets; empty until seeking needs it.
    std::vector<int64_t> index_pts_;
    std::vector<int64_t> key_frames_;
    // The time the packets cover, in the stream's time base: the steps forward from one packet to
    // the next in the order they are stored, so that times that repeat or start again (files
    // joined end to end) still add up to the length played.
    int64_t index_span_ = 0;
    bool index_tried_ = false;
    std::vector<uint8_t> unturned_; // a frame before its rotation
    MediaInfo info_;
};

#endif
