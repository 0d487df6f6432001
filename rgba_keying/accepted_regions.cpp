#include "rgba_keying/accepted_regions.h"

#include <cstddef>
#include <cstring>

#include "keying/engine_state.h"
#include "keying/region_fill.h"
#include "keying/region_runs.h"
#include "keying/working_storage.h"

// Each instance hands its own engine state, so instances on different threads share nothing and
// need no lock. The images are the instance's own: the engine state holds only the labels and the
// seed ring of the region passes.
bool mark_accepted_regions(ENGINE_STATE *engine, int w, int h, int range_threshold,
                           const uint64_t *bits, signed char *labels) {
    if (!reserve_region_storage(engine, w, h)) return false;
    engine->last_w = w;
    engine->last_h = h;
    engine->last_max_w = w;
    engine->range_threshold = range_threshold;
    if (region_runs_fit(w, h)) {
        const size_t words = match_words(w);
        begin_region_runs(engine);
        for (int y = 0; y < h; ++y)
            add_row_runs(engine, bits + size_t(y) * words, y);
        trace_region_runs(engine);
        for (int y = 0; y < h; ++y)
            mark_row_runs(engine, bits + size_t(y) * words, y, labels + ptrdiff_t(y) * w);
        return true;
    }
    // Frames too narrow for the run tables take the plain pass, which clears small regions.
    const size_t pixels = size_t(w) * size_t(h);
    std::memcpy(engine->label_map, labels, pixels);
    group_regions(engine);
    for (size_t i = 0; i < pixels; ++i)
        if (engine->label_map[i] == LABEL_KEYED) labels[i] = LABEL_KEYED;
    return true;
}
