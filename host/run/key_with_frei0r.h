// The frames of a run keyed by a frei0r plug-in, in this process: one instance, fed frames in
// order, as FFmpeg's frei0r filter feeds it, while the reading and writing threads overlap with
// it. A frei0r instance holds all it works on, so copies could key frames side by side on
// threads for a plug-in that keeps nothing from one frame to the next; one copy is what every
// frei0r plug-in allows.
#ifndef ORMELT_HOST_RUN_KEY_WITH_FREI0R_H
#define ORMELT_HOST_RUN_KEY_WITH_FREI0R_H

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "host/editor/frei0r_area_pick.h"
#include "host/editor/frei0r_host.h"
#include "host/run/heap_frames.h"
#include "host/run/keying_run.h"
#include "host/run/run_pipeline.h"

// What an area pick on `frame` set, for the run to report.
using Frei0rPicked =
    std::function<void(const Pick &pick, int64_t frame, const std::vector<Frei0rSetting> &set)>;

// Keys every frame `frames` gives with `filter`, the results with alpha when `with_alpha`;
// `check_stop` throws when the run is to stop. `seconds_per_tick`: the input's time base, for the
// time each frame is handed over with. The area picks in `picks` (by frame; each forgotten once
// made) set the filter's parameters from their frame before it is keyed, so that frame and every
// later one key with them. Returns how many frames were keyed.
int64_t key_with_frei0r(RunPipeline<HeapFrames> &frames, Frei0rFilter &filter, bool with_alpha,
                        double seconds_per_tick, std::multimap<int64_t, Pick> &picks,
                        const Frei0rPicked &picked, const std::function<void()> &check_stop);

#endif
