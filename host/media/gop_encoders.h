// An intra-only encoder that starts afresh at every key frame (FFV1 resets its coder states
// there) makes the same packets for a group of pictures whether one context encodes the whole
// stream or a context of its own encodes that group alone. GopEncoders encodes whole groups side
// by side, one group at a time on each of several such contexts, each on a thread of its own, and
// gives the packets back in the frames' order: the stream is byte for byte that of one context,
// in a fraction of the time where one context cannot keep the cores busy.
#ifndef ORMELT_HOST_MEDIA_GOP_ENCODERS_H
#define ORMELT_HOST_MEDIA_GOP_ENCODERS_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/base/rgb_frame.h"
#include "host/media/ffmpeg_common.h"

class GopEncoders {
  public:
    // `contexts`: opened alike, owned by the caller, outliving this; frames of `w` x `h` in
    // `format`, `gop` frames a group (the contexts' gop_size). Frames in flight, handed over and
    // not yet taken back as packets, are at most a group for each context.
    // Failures are thrown as HostError(`failure` + why).
    GopEncoders(std::vector<AVCodecContext *> contexts, int gop, int w, int h, AVPixelFormat format,
                std::string failure);
    ~GopEncoders(); // stops the threads; packets not taken are dropped
    GopEncoders(const GopEncoders &) = delete;
    GopEncoders &operator=(const GopEncoders &) = delete;

    // True when a frame handed over now would exceed the frames in flight: take packets first.
    bool full() const;
    // Hands a copy of `frame` over, to be shown at `pts` in the contexts' time base. Throws what
    // an encoding thread threw.
    void send(const RgbFrame &frame, int64_t pts);
    // The packets of the next frame in order, false when there is none in flight or, unless
    // `wait`, none ready yet. Throws what an encoding thread threw.
    bool take(std::vector<PacketOwner> &packets, bool wait);
    // No frames will follow: each context is flushed once it has encoded its last.
    void close();

  private:
    struct Job {
        RgbFrame frame;
        int64_t pts = 0;
        int64_t number = 0;
    };
    void encode_on(size_t context);
    void encode_all(size_t context);
    void fail(std::exception_ptr error);
    void rethrow_failure(); // with mutex_ held

    std::vector<AVCodecContext *> contexts_;
    int64_t gop_;
    int w_, h_;
    AVPixelFormat format_;
    int64_t capacity_;
    std::string failure_text_;

    mutable std::mutex mutex_;
    std::condition_variable work_; // a job, the close, or the stop
    std::condition_variable done_; // packets ready, or a failure
    std::vector<std::deque<Job *>> jobs_;
    std::vector<std::unique_ptr<Job>> owned_;
    std::vector<Job *> spare_;
    std::map<int64_t, std::vector<PacketOwner>> ready_;
    int64_t sent_ = 0, taken_ = 0;
    bool closed_ = false, stopping_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

// What one FFV1 context holds for frames of `w` x `h`, the first too: FFmpeg's buffer for the
// largest packet it could make, and the frames its converter keeps for it.
double ffv1_context_memory(int w, int h);

// How many contexts to encode frames of `w` x `h` (4 bytes a pixel kept with `alpha`, else 3)
// with, `frames` of them (-1: not known), in groups of `gop`: as many as `spare_memory` bytes hold
// (each keeps a group of frames and their packets), no more than the groups, and no more than
// help on `cores` cores (each context encodes its frame on several). 1: encode as one stream.
int gop_contexts_for(int w, int h, bool alpha, int64_t frames, int gop, double spare_memory,
                     int cores);

#endif
