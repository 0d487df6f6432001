// The frames of a run, in order: read ahead on a thread of their own and written behind on
// another, so that decoding, the filter and encoding overlap while the run's own thread keys one
// frame at a time, in order, as the editor calls the filter. Where the frames live is a choice:
// frames of this process (HeapFrames) or slots of the memory shared with worker processes
// (SharedSlots).
//
// A store of frames gives:
//   Frame                                   a frame in its place, with its number
//   size_t in_flight() const                frames waiting at each handover
//   bool read(FrameReader &, int64_t number, Frame &)
//                                           reads into a free place; false at the input's end or
//                                           once stopped (reading thread)
//   bool take(Frame &)                      readies a frame read for keying; false once stopped
//                                           (the run's thread)
//   bool write(FrameWriter &, Frame &)      writes it, freeing its place; false once stopped
//                                           (writing thread)
//   void stop()                             wakes whatever waits for a free place, for good
#ifndef ORMELT_HOST_RUN_RUN_PIPELINE_H
#define ORMELT_HOST_RUN_RUN_PIPELINE_H

#include <cstdint>
#include <exception>
#include <utility>

#include "host/base/host_error.h"
#include "host/media/media.h"
#include "host/run/progress.h"

#include <atomic>
#include <thread>

#include "host/run/handover.h"

template <typename Store> class RunPipeline {
  public:
    using Frame = typename Store::Frame;

    // Frames `first` to `last` (-1: to the end) of `reader`, into `writer`; `progress` counts
    // each frame once it is written. `reader_at`: the number of the frame the reader gives next,
    // for a reader that has given some already.
    RunPipeline(Store &store, FrameReader &reader, FrameWriter &writer, int64_t first, int64_t last,
                Progress &progress, int64_t reader_at = 0);
    ~RunPipeline(); // stops both threads; nothing more is written
    RunPipeline(const RunPipeline &) = delete;
    RunPipeline &operator=(const RunPipeline &) = delete;

    // The next frame to key, false after the last. Throws what reading or writing threw.
    bool next(Frame &frame);
    // Hands the keyed frame over to be written, in the order handed over.
    void write(Frame frame);
    // Waits until every frame handed over is written. Throws what writing threw.
    void finish();
    // Frames read so far, the first of the run included.
    int64_t frames_read() const {
        return read_count_;
    }
    // False when the output never looks at the keyed pixels (null:).
    bool writes_pixels() const {
        return writer_.keeps_frames();
    }

  private:
    Store &store_;
    FrameReader &reader_;
    FrameWriter &writer_;
    Progress &progress_;
    int64_t first_, last_;
    void fail(std::exception_ptr error) {
        failure_.keep(error);
        stop();
    }
    void stop() {
        store_.stop();
        read_.close();
        written_.close();
    }

    Handover<Frame> read_;
    Handover<Frame> written_;
    FirstFailure failure_;
    std::atomic<int64_t> read_count_;
    std::thread reading_, writing_;
};

template <typename Store>
RunPipeline<Store>::RunPipeline(Store &store, FrameReader &reader, FrameWriter &writer,
                                int64_t first, int64_t last, Progress &progress, int64_t reader_at)
    : store_(store), reader_(reader), writer_(writer), progress_(progress), first_(first),
      last_(last), read_(store.in_flight()), written_(store.in_flight()), read_count_(reader_at) {
    reading_ = std::thread([this, reader_at] {
        try {
            for (int64_t number = reader_at; last_ < 0 || number <= last_; ++number) {
                if (number < first_) {
                    if (!reader_.skip()) break;
                    read_count_ = number + 1;
                    continue;
                }
                Frame frame;
                if (!store_.read(reader_, number, frame)) break;
                read_count_ = number + 1;
                if (!read_.put(std::move(frame))) return;
            }
            read_.close();
        } catch (...) {
            fail(std::current_exception());
        }
    });
    writing_ = std::thread([this] {
        try {
            Frame frame;
            while (written_.take(frame)) {
                if (!store_.write(writer_, frame)) return;
                progress_.frame_done();
            }
        } catch (...) {
            fail(std::current_exception());
        }
    });
}

template <typename Store> RunPipeline<Store>::~RunPipeline() {
    stop();
    if (reading_.joinable()) reading_.join();
    if (writing_.joinable()) writing_.join();
}

template <typename Store> bool RunPipeline<Store>::next(Frame &frame) {
    const bool more = read_.take(frame);
    failure_.rethrow();
    if (!more) return false;
    if (!store_.take(frame)) {
        failure_.rethrow();
        throw HostError("the frames could not be written");
    }
    return true;
}

template <typename Store> void RunPipeline<Store>::write(Frame frame) {
    if (!written_.put(std::move(frame))) failure_.rethrow();
}

template <typename Store> void RunPipeline<Store>::finish() {
    written_.close();
    if (writing_.joinable()) writing_.join();
    failure_.rethrow();
}

#endif
