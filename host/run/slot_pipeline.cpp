/*
 * Runs two threads beside the run's own: one reads frames straight into slots of the memory shared
 * with the workers and queues them in `read`, the other takes keyed frames from `written`, copies
 * their pixels out where needed, frees their slots and writes them. Slots are dealt to workers by
 * slot % count and frames go to workers in turn, so a frame is always read into a slot of the
 * worker that keys it. The first failure closes every queue, which ends both threads, and next,
 * write and finish rethrow it on the run's thread.
 */
#include "host/run/slot_pipeline.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "host/base/host_error.h"
#include "host/run/filter_workers.h"
#include "host/run/handover.h"
#include "host/run/progress.h"

struct SlotPipeline::Stages {
    Stages(FrameReader &reader, FrameWriter &writer, Progress &progress, FilterWorkers &workers)
        : reader(reader), writer(writer), progress(progress), workers(workers),
          read(size_t(workers.slots())), written(size_t(workers.slots())) {
        // One free-slot queue for each worker, each able to hold every slot.
        for (int i = 0; i < workers.count(); ++i)
            free.push_back(std::make_unique<Handover<int>>(size_t(workers.slots())));
    }

    FrameReader &reader;
    FrameWriter &writer;
    Progress &progress;
    FilterWorkers &workers;
    // Free slots, kept apart for each worker: the frames go to the workers in turn, and each
    // frame is read into a slot of the worker it goes to, so that every worker only ever touches
    // its own slots rather than mapping in all of them.
    std::vector<std::unique_ptr<Handover<int>>> free;
    // Sized to the slot count, the most frames that can hold a slot at once.
    Handover<SlotFrame> read;
    Handover<SlotFrame> written;
    std::thread reading, writing;
    FirstFailure failure;
    std::atomic<int64_t> read_count{0};
    std::atomic<int64_t> larger_frame{-1};

    // The first error is the one kept; closing every queue makes the threads' take or put fail,
    // and they end on that.
    void fail(std::exception_ptr error) {
        failure.keep(error);
        stop();
    }
    void stop() {
        for (auto &slots : free)
            slots->close();
        read.close();
        written.close();
    }
    void rethrow() {
        failure.rethrow();
    }
};

SlotPipeline::SlotPipeline(FrameReader &reader, FrameWriter &writer, int64_t first, int64_t last,
                           Progress &progress, FilterWorkers &workers)
    : stages_(std::make_unique<Stages>(reader, writer, progress, workers)) {
    Stages &s = *stages_;
    // Example: with 2 workers and 6 slots, worker 0 gets slots 0, 2, 4 and worker 1 gets 1, 3, 5;
    // the writing thread returns each slot by the same slot % count rule.
    for (int slot = 0; slot < workers.slots(); ++slot)
        s.free[size_t(slot % workers.count())]->put(slot);
    s.reading = std::thread([&s, first, last] {
        try {
            RgbFrame frame;
            for (int64_t number = 0; last < 0 || number <= last; ++number) {
                // Frames before `first` are skipped yet counted, so frames_read counts from frame
                // 0: first 5 gives 5 once frame 4 is skipped.
                if (number < first) {
                    if (!s.reader.skip()) break;
                    s.read_count = number + 1;
                    continue;
                }
                SlotFrame slotted;
                // Frames go to workers in turn from `first`: with 2 workers and first 5, frames 5,
                // 7, 9 go to worker 0. Waiting here for a free slot is what bounds how far reading
                // runs ahead.
                const size_t worker = size_t(number - first) % s.free.size();
                if (!s.free[worker]->take(slotted.slot)) return;
                try {
                    if (!s.reader.read_decoded_into(frame, slotted.planes,
                                                    s.workers.slot(slotted.slot),
                                                    s.workers.slot_bytes()))
                        break;
                } catch (const LargerFrameKept &) {
                    // The break leads to closing `read` below, so next reports the end; this frame
                    // is not counted in read_count.
                    s.larger_frame = number; // the rest is keyed in one process
                    break;
                }
                s.read_count = number + 1;
                if (!frame.bgr)
                    throw HostError("frame " + std::to_string(number) +
                                    " is not in the editor's pixel order");
                slotted.number = number;
                slotted.w = frame.w;
                slotted.h = frame.h;
                slotted.pts = frame.pts;
                // Copied, not moved, because `frame` is reused for the next read.
                slotted.alpha = frame.alpha;
                if (!s.read.put(std::move(slotted))) return;
            }
            // The normal end: next returns false once the queued frames are taken.
            s.read.close();
        } catch (...) {
            s.fail(std::current_exception());
        }
    });
    s.writing = std::thread([&s] {
        try {
            RgbFrame frame;
            // Keyed pixels are always in the editor's order.
            frame.bgr = true;
            SlotFrame slotted;
            while (s.written.take(slotted)) {
                frame.w = slotted.w;
                frame.h = slotted.h;
                frame.pts = slotted.pts;
                // Swapped so the alpha plane passes to the writer without a copy.
                frame.alpha.swap(slotted.alpha);
                // Pixels are copied out only for a writer that looks at them; a 1920x1080 frame is
                // 6,220,800 bytes.
                if (s.writer.keeps_frames()) {
                    const uint8_t *pixels = s.workers.slot(slotted.slot);
                    frame.rgb.assign(pixels, pixels + size_t(frame.w) * size_t(frame.h) * 3);
                }
                // The slot goes back before writing, since its pixels are now in `frame` or not
                // wanted, so reading can refill it while the writer works.
                if (!s.free[size_t(slotted.slot) % s.free.size()]->put(slotted.slot)) return;
                s.writer.write(frame);
                s.progress.frame_done();
            }
        } catch (...) {
            s.fail(std::current_exception());
        }
    });
}

SlotPipeline::~SlotPipeline() {
    // Closing the queues first ends threads waiting on them, so the joins can return.
    stages_->stop();
    if (stages_->reading.joinable()) stages_->reading.join();
    if (stages_->writing.joinable()) stages_->writing.join();
}

bool SlotPipeline::next(SlotFrame &frame) {
    // Take before rethrow: a failure closes `read`, and rethrowing turns that close into the error
    // rather than a plain end.
    const bool more = stages_->read.take(frame);
    stages_->rethrow();
    return more;
}

void SlotPipeline::write(SlotFrame frame) {
    // A refused put means the queues are closed; rethrow then raises the failure that closed them,
    // if one did.
    if (!stages_->written.put(std::move(frame))) stages_->rethrow();
}

void SlotPipeline::finish() {
    Stages &s = *stages_;
    // Closing `written` lets the writing thread write what is queued and then leave its loop; the
    // join waits for that.
    s.written.close();
    if (s.writing.joinable()) s.writing.join();
    s.rethrow();
}

int64_t SlotPipeline::frames_read() const {
    return stages_->read_count;
}

int64_t SlotPipeline::larger_frame() const {
    return stages_->larger_frame;
}

bool SlotPipeline::writes_pixels() const {
    return stages_->writer.keeps_frames();
}
