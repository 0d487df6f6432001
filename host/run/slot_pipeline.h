// The frames of a run keyed by worker processes: read ahead into slots of the memory shared with
// the workers and written behind from them, each on a thread of its own, so that the run's own
// thread only hands frames to the workers and collects their answers in order. A slot is free
// again once its frame is written.
#ifndef ORMELT_HOST_RUN_SLOT_PIPELINE_H
#define ORMELT_HOST_RUN_SLOT_PIPELINE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "host/base/decoded_planes.h"
#include "host/media/media.h"

class FilterWorkers;
class Progress;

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

class SlotPipeline {
  public:
    SlotPipeline(FrameReader &reader, FrameWriter &writer, int64_t first, int64_t last,
                 Progress &progress, FilterWorkers &workers);
    ~SlotPipeline(); // stops both threads; nothing more is written
    SlotPipeline(const SlotPipeline &) = delete;
    SlotPipeline &operator=(const SlotPipeline &) = delete;

    // The next frame to key, false after the last. Throws what reading or writing threw.
    bool next(SlotFrame &frame);
    // Writes the frame as its slot holds it now, in the order handed over.
    void write(SlotFrame frame);
    // Waits until every frame handed over is written. Throws what writing threw.
    void finish();
    // Frames read so far, the first of the run included.
    int64_t frames_read() const;
    // The first frame too large for a slot, where reading stopped before it: the reader gives it
    // next. -1 when every frame fitted.
    int64_t larger_frame() const;
    // False when the output never looks at the keyed pixels (null:).
    bool writes_pixels() const;

  private:
    struct Stages;
    std::unique_ptr<Stages> stages_;
};

#endif
