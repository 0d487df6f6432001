/*
 * Feeds each frame in order to one frei0r instance: that frame's area picks first set its
 * parameters and are reported, then the frame is keyed into its result and handed to the writer.
 */
#include "host/run/key_with_frei0r.h"

int64_t key_with_frei0r(RunPipeline<HeapFrames> &frames, Frei0rFilter &filter, bool with_alpha,
                        double seconds_per_tick, std::multimap<int64_t, Pick> &picks,
                        const Frei0rPicked &picked, const std::function<void()> &check_stop) {
    int64_t done = 0;
    HeapFrame frame;
    while (frames.next(frame)) {
        check_stop();
        const RgbFrame &input = *frame.input;
        const auto [begin, end] = picks.equal_range(frame.number);
        for (auto it = begin; it != end; ++it) {
            const Pick &pick = it->second;
            check_pick_inside(pick, frame.number, input.w, input.h);
            picked(pick, frame.number,
                   pick_area_for_frei0r(input, PickBox{pick.x, pick.y, pick.w, pick.h}, filter));
        }
        picks.erase(begin, end);
        // The time given to the plug-in is the frame's pts times the time base: pts 3003 with
        // 1/30000 gives about 0.1 seconds.
        filter.update(input, *frame.result, with_alpha, double(input.pts) * seconds_per_tick);
        frames.write(frame);
        ++done;
    }
    return done;
}
