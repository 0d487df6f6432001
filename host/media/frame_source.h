// Frames of an input by number, for browsing: the reader seeks where it can (to a key frame of a
// video, straight to an image of a sequence), else moves forward from where it stands, passing
// over frames without making them, or goes back by starting again. Only the frame asked
// for last is held in memory.
#ifndef ORMELT_HOST_MEDIA_FRAME_SOURCE_H
#define ORMELT_HOST_MEDIA_FRAME_SOURCE_H

#include <cstdint>
#include <memory>
#include <string>

#include "host/media/media.h"

class FrameSource {
  public:
    // Opens the input. Throws HostError.
    explicit FrameSource(const std::string &path);

    // False when the container does not say how many frames it holds; count_frames() then reads
    // them all once.
    bool frame_count_known() const {
        return frames_ >= 0;
    }
    // Throws HostError for an input without frames.
    void count_frames();

    // -1 until known.
    int64_t frame_count() const {
        return frames_;
    }
    const MediaInfo &info() const {
        return reader_->info();
    }
    // Frame `number`, 0 to frame_count() - 1; valid until the next call. Throws HostError.
    const RgbFrame &frame(int64_t number);

  private:
    void reopen();

    std::string path_;
    std::unique_ptr<FrameReader> reader_;
    int64_t frames_ = -1;
    int64_t next_ = 0;     // the number of the frame the reader gives next
    int64_t current_ = -1; // the number of the frame in current_frame_
    RgbFrame current_frame_;
};

#endif
