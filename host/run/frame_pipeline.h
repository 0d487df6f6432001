// The frames of a run, in order: read ahead on a thread of their own and written behind on
// another, so that decoding, the filter and encoding overlap while the filter still sees one frame
// at a time, in order, on the caller's thread, as the editor calls it. A few frames circulate and
// are reused: nothing is allocated per frame once their sizes are known. Without threads (the
// Windows build) the same calls read and write in place.
#ifndef ORMELT_HOST_RUN_FRAME_PIPELINE_H
#define ORMELT_HOST_RUN_FRAME_PIPELINE_H

#include <cstdint>
#include <exception>
#include <memory>

#include "host/media/media.h"

class Progress;

class FramePipeline {
  public:
    // Frames `first` to `last` (-1: to the end) of `reader`, into `writer`; `progress` counts
    // each frame once it is written. `reader_at`: the number of the frame the reader gives next,
    // for a reader that has given some already.
    FramePipeline(FrameReader &reader, FrameWriter &writer, int64_t first, int64_t last,
                  Progress &progress, int64_t reader_at = 0);
    ~FramePipeline(); // stops both threads; nothing more is written
    FramePipeline(const FramePipeline &) = delete;
    FramePipeline &operator=(const FramePipeline &) = delete;

    // The next frame to filter and its number, or null after the last. The frame stays valid
    // until the next call. Throws what reading or writing threw.
    const RgbFrame *next(int64_t &number);
    // A frame to put the filter's result in, then handed to write() to be written in order.
    RgbFrame &result();
    void write();
    // Waits until every frame handed over is written. Throws what writing threw.
    void finish();
    // Frames read so far, the first of the run included.
    int64_t frames_read() const;

  private:
    struct Stages;
    std::unique_ptr<Stages> stages_;
};

#endif
