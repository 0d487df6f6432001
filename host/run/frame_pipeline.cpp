/*
 * Runs the frames of a run through a reader, the caller's filter and a writer. On Windows one
 * Stages reads and writes on the caller's thread, using one input frame and one output frame.
 * Elsewhere, a reading thread fills free frames and passes them, numbered, to next(). The caller
 * fills a frame from result() and hands it to write(), and a writing thread writes it and returns
 * it to its free handover. A failure on either thread is kept and every handover is closed, so
 * blocked calls wake and rethrow it.
 */
#include "host/run/frame_pipeline.h"

#include "host/base/host_error.h"
#include "host/run/progress.h"

#ifndef _WIN32
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "host/run/handover.h"
#endif

#ifdef _WIN32

// One frame in hand, read and written on the caller's thread.
struct FramePipeline::Stages {
    FrameReader &reader;
    FrameWriter &writer;
    int64_t first, last;
    Progress &progress;
    RgbFrame input, output;
    int64_t next = 0;
};

FramePipeline::FramePipeline(FrameReader &reader, FrameWriter &writer, int64_t first, int64_t last,
                             Progress &progress, int64_t reader_at)
    : stages_(new Stages{reader, writer, first, last, progress, {}, {}, reader_at}) {}

FramePipeline::~FramePipeline() = default;

// Frames before `first` are skipped, not decoded. With first 2 and a reader at 0, frames 0 and 1
// are skipped and frame 2 is returned as number 2, leaving next at 3; the loop's increment runs
// only for skipped frames.
const RgbFrame *FramePipeline::next(int64_t &number) {
    Stages &s = *stages_;
    for (; s.last < 0 || s.next <= s.last; ++s.next) {
        if (s.next < s.first ? !s.reader.skip() : !s.reader.read(s.input)) return nullptr;
        if (s.next >= s.first) {
            number = s.next++;
            return &s.input;
        }
    }
    return nullptr;
}

RgbFrame &FramePipeline::result() {
    return stages_->output;
}

void FramePipeline::write() {
    stages_->writer.write(stages_->output);
    stages_->progress.frame_done();
}

void FramePipeline::finish() {}

int64_t FramePipeline::frames_read() const {
    return stages_->next;
}

#else

namespace {

// Frames in flight at each handover: enough to ride out one slow frame, few enough to keep
// memory to a handful of frames.
constexpr size_t kFramesInFlight = 3;

struct Numbered {
    int64_t number = 0;
    RgbFrame *frame = nullptr;
};

} // namespace

struct FramePipeline::Stages {
    Stages(FrameReader &reader, FrameWriter &writer, Progress &progress)
        : reader(reader), writer(writer), progress(progress), read_free(kFramesInFlight + 1),
          read_ready(kFramesInFlight), write_free(kFramesInFlight + 1),
          write_ready(kFramesInFlight) {}

    FrameReader &reader;
    FrameWriter &writer;
    Progress &progress;
    std::vector<std::unique_ptr<RgbFrame>> frames;
    Handover<RgbFrame *> read_free;
    Handover<Numbered> read_ready;
    Handover<RgbFrame *> write_free;
    Handover<RgbFrame *> write_ready;
    std::thread reading, writing;
    FirstFailure failure;
    std::atomic<int64_t> read_count{0};
    RgbFrame *in_hand = nullptr; // the frame given by next()
    RgbFrame *result = nullptr;  // the frame given by result()

    // The error is kept before the handovers close, so a thread woken by the close finds it when
    // it rethrows.
    void fail(std::exception_ptr error) {
        failure.keep(error);
        stop();
    }
    void stop() {
        read_free.close();
        read_ready.close();
        write_free.close();
        write_ready.close();
    }
    void rethrow() {
        failure.rethrow();
    }
};

FramePipeline::FramePipeline(FrameReader &reader, FrameWriter &writer, int64_t first, int64_t last,
                             Progress &progress, int64_t reader_at)
    : stages_(std::make_unique<Stages>(reader, writer, progress)) {
    Stages &s = *stages_;
    s.read_count = reader_at;
    // Eight frames, alternating, so read_free and write_free start with four each and the two
    // pools stay apart.
    for (size_t i = 0; i < 2 * (kFramesInFlight + 1); ++i) {
        s.frames.push_back(std::make_unique<RgbFrame>());
        (i % 2 ? s.write_free : s.read_free).put(s.frames.back().get());
    }
    // The threads hold s by reference; the destructor joins them before stages_ is freed.
    s.reading = std::thread([&s, first, last, reader_at] {
        try {
            for (int64_t number = reader_at; last < 0 || number <= last; ++number) {
                if (number < first) {
                    if (!s.reader.skip()) break;
                    // Skipped frames still advance read_count, so frames_read() counts them.
                    s.read_count = number + 1;
                    continue;
                }
                RgbFrame *frame = nullptr;
                if (!s.read_free.take(frame)) return;
                if (!s.reader.read(*frame)) break;
                s.read_count = number + 1;
                if (!s.read_ready.put({number, frame})) return;
            }
            // This tells next() there are no more frames. The early returns skip it, as they
            // happen only once the handovers are closed.
            s.read_ready.close();
        } catch (...) {
            s.fail(std::current_exception());
        }
    });
    s.writing = std::thread([&s] {
        try {
            RgbFrame *frame = nullptr;
            while (s.write_ready.take(frame)) {
                s.writer.write(*frame);
                s.progress.frame_done();
                if (!s.write_free.put(frame)) return;
            }
        } catch (...) {
            s.fail(std::current_exception());
        }
    });
}

FramePipeline::~FramePipeline() {
    stages_->stop();
    if (stages_->reading.joinable()) stages_->reading.join();
    if (stages_->writing.joinable()) stages_->writing.join();
}

const RgbFrame *FramePipeline::next(int64_t &number) {
    Stages &s = *stages_;
    // The previous frame goes back to the reader only now, since it had to stay valid until this
    // call.
    if (s.in_hand) s.read_free.put(s.in_hand);
    s.in_hand = nullptr;
    Numbered taken;
    const bool more = s.read_ready.take(taken);
    // This is checked before the empty case, so a failed read surfaces instead of looking like the
    // end of input.
    s.rethrow();
    if (!more) return nullptr;
    number = taken.number;
    s.in_hand = taken.frame;
    return s.in_hand;
}

RgbFrame &FramePipeline::result() {
    Stages &s = *stages_;
    // One output frame is held until write(), so repeated calls to result() give the same frame.
    if (!s.result && !s.write_free.take(s.result)) {
        s.rethrow();
        throw HostError("the frames could not be written");
    }
    return *s.result;
}

void FramePipeline::write() {
    Stages &s = *stages_;
    RgbFrame *frame = s.result;
    s.result = nullptr;
    if (!frame || !s.write_ready.put(frame)) s.rethrow();
}

void FramePipeline::finish() {
    Stages &s = *stages_;
    // The writing thread drains what is queued and then leaves its loop; joining waits for the
    // last write.
    s.write_ready.close();
    if (s.writing.joinable()) s.writing.join();
    s.rethrow();
}

int64_t FramePipeline::frames_read() const {
    return stages_->read_count;
}

#endif
