// Where the frames of a run keyed by worker processes live: slots of the memory shared with the
// workers, read into and written from there, so that the run's own thread only hands frames to
// the workers and collects their answers in order. A slot is free again once its frame is
// written. The store of a RunPipeline (see run_pipeline.h).
#ifndef ORMELT_HOST_RUN_SHARED_SLOTS_H
#define ORMELT_HOST_RUN_SHARED_SLOTS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/base/decoded_planes.h"
#include "host/media/media.h"
#include "host/run/handover.h"

class FilterWorkers;

// A frame in its slot: as read, either as its decoder made it (`planes`) or as 3 bytes a pixel in
// the editor's order, rows of w pixels; once keyed, always the latter.
struct SlotFrame {
    int64_t number = 0;
    int slot = 0;
    int w = 0, h = 0;
    int64_t pts = 0;
    DecodedPlanes planes;
    std::vector<uint8_t> alpha;
};

class SharedSlots {
  public:
    using Frame = SlotFrame;

    explicit SharedSlots(FilterWorkers &workers);
    SharedSlots(const SharedSlots &) = delete;
    SharedSlots &operator=(const SharedSlots &) = delete;

    size_t in_flight() const;
    bool read(FrameReader &reader, int64_t number, SlotFrame &frame);
    bool take(SlotFrame &) {
        return true;
    }
    bool write(FrameWriter &writer, SlotFrame &frame);
    void stop();
    // The first frame too large for a slot, where reading stopped before it: the reader gives it
    // next. -1 when every frame fitted.
    int64_t larger_frame() const {
        return larger_frame_;
    }

  private:
    FilterWorkers &workers_;
    // Free slots, kept apart for each worker: the frames go to the workers in turn, and each
    // frame is read into a slot of the worker it goes to, so that every worker only ever touches
    // its own slots rather than mapping in all of them.
    std::vector<std::unique_ptr<Handover<int>>> free_;
    int64_t reads_ = 0;    // frames read, for the worker each goes to
    RgbFrame read_frame_;  // what the reader says of a frame besides its pixels
    RgbFrame write_frame_; // the frame as the writer takes it
    std::atomic<int64_t> larger_frame_{-1};
};

#endif
