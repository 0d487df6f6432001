#include "host/run/key_with_frei0r.h"

int64_t key_with_frei0r(RunPipeline<HeapFrames> &frames, Frei0rFilter &filter, bool with_alpha,
                        double seconds_per_tick, const std::function<void()> &check_stop) {
    int64_t done = 0;
    HeapFrame frame;
    while (frames.next(frame)) {
        check_stop();
        const RgbFrame &input = *frame.input;
        filter.update(input, *frame.result, with_alpha, double(input.pts) * seconds_per_tick);
        frames.write(frame);
        ++done;
    }
    return done;
}
