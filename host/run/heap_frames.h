// Where the frames of a run keyed in this process live: a few frames of its own heap circulate,
// those read kept apart from the filter's results, and are reused, so that nothing is allocated
// per frame once their sizes are known. The store of a RunPipeline (see run_pipeline.h).
#ifndef ORMELT_HOST_RUN_HEAP_FRAMES_H
#define ORMELT_HOST_RUN_HEAP_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/media/media.h"
#include "host/run/handover.h"

// A frame as read and the frame for the filter's result. The input stays valid until the next
// frame is taken; the result is written once handed back.
struct HeapFrame {
    int64_t number = 0;
    RgbFrame *input = nullptr;
    RgbFrame *result = nullptr;
};

class HeapFrames {
  public:
    using Frame = HeapFrame;

    HeapFrames();
    HeapFrames(const HeapFrames &) = delete;
    HeapFrames &operator=(const HeapFrames &) = delete;

    size_t in_flight() const;
    bool read(FrameReader &reader, int64_t number, HeapFrame &frame);
    bool take(HeapFrame &frame);
    bool write(FrameWriter &writer, HeapFrame &frame);
    void stop();

  private:
    std::vector<std::unique_ptr<RgbFrame>> frames_;
    Handover<RgbFrame *> read_free_;
    Handover<RgbFrame *> write_free_;
    RgbFrame *in_hand_ = nullptr; // the input being keyed
};

#endif
