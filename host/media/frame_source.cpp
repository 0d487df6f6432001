#include "host/media/frame_source.h"

#include <algorithm>

#include "host/base/host_error.h"

FrameSource::FrameSource(const std::string &path) : path_(path) {
    reopen();
    if (reader_->info().frames_exact) frames_ = reader_->info().frames;
    if (frames_ == 0) throw HostError("the input '" + path_ + "' has no frames");
}

void FrameSource::count_frames() {
    if (frame_count_known()) return;
    int64_t frames = 0;
    while (reader_->read(current_frame_))
        ++frames;
    reopen();
    if (frames == 0) throw HostError("the input '" + path_ + "' has no frames");
    frames_ = frames;
}

void FrameSource::reopen() {
    reader_ = open_reader(path_);
    next_ = 0;
    current_ = -1;
}

const RgbFrame &FrameSource::frame(int64_t number) {
    count_frames();
    if (number < 0 || number >= frames_)
        throw usage_error("frame " + std::to_string(number) + " is outside the input (0-" +
                          std::to_string(frames_ - 1) + ")");
    if (number == current_) return current_frame_;
    current_ = -1; // a failed read below leaves no frame behind
    // The reader knows the shortest way: to a key frame of a video, straight to an image of a
    // sequence, or reading on. Where it has none, it starts again.
    if (number != next_) {
        if (reader_->seek(number))
            next_ = number;
        else
            reopen();
    }
    for (; next_ <= number; ++next_) {
        const bool more = next_ < number ? reader_->skip() : reader_->read(current_frame_);
        if (!more)
            throw HostError("the input '" + path_ + "' ended before frame " +
                            std::to_string(number));
    }
    current_ = number;
    return current_frame_;
}
