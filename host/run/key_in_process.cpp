/*
 * Keys frames one at a time on the run's thread: the picks named for a frame go first, then its
 * result is keyed and handed to the writer in order.
 */
#include "host/run/key_in_process.h"

#include "host/editor/area_pick.h"

int64_t key_in_process(RunPipeline<HeapFrames> &frames, KeyingRun &run) {
    int64_t done = 0;
    RgbFrame shown;
    HeapFrame frame;
    while (frames.next(frame)) {
        run.check_stop();
        const RgbFrame &input = *frame.input;
        const int number = int(frame.number);
        deliver_picks(
            run, frame.number, input.w, input.h, [&] { run.host.process(input, number, shown); },
            [&](const Pick &pick) {
                return pick.area ? pick_area(run.host, {pick.x, pick.y, pick.w, pick.h})
                                 : run.host.pick(pick.x, pick.y);
            });
        // Keyed again after any picks, so the written result carries what they set; showing for
        // picks went into the scratch `shown`.
        run.host.process(input, number, *frame.result);
        frames.write(frame);
        ++done;
    }
    return done;
}
