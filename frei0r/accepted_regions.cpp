#include "frei0r/accepted_regions.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include "keying/engine_state.h"
#include "keying/region_fill.h"
#include "keying/region_runs.h"
#include "keying/working_storage.h"

// The engine keeps its tables and settings in process-wide state, as the editor's module needs
// them, and hosts such as MLT run several instances on several threads. Rather than a second
// engine with state of its own, the region pass is taken one frame at a time: it is the short part
// of a frame's work (a fraction of a millisecond at 1080p for most pictures), while each
// instance's classification and composition, which read and write every pixel, run outside the
// lock on storage of the instance's own. The engine's storage grows to the largest frame seen and
// serves every size up to it.
namespace {

std::mutex engine_mutex;

} // namespace

bool mark_accepted_regions(int w, int h, int minimum_region, const uint64_t *bits,
                           signed char *labels) {
    std::lock_guard<std::mutex> lock(engine_mutex);
    if (!reserve_working_storage(w, h, w)) return false;
    last_w = w;
    last_h = h;
    last_max_w = w;
    range_threshold = minimum_region;
    if (region_runs_fit(w, h)) {
        const size_t words = match_words(w);
        begin_region_runs(&run_pass);
        for (int y = 0; y < h; ++y)
            add_row_runs(&run_pass, bits + size_t(y) * words, y);
        trace_region_runs(&run_pass);
        for (int y = 0; y < h; ++y)
            mark_row_runs(&run_pass, bits + size_t(y) * words, y, labels + ptrdiff_t(y) * w);
        return true;
    }
    // Frames too narrow for the run tables take the plain pass, which clears small regions.
    const size_t pixels = size_t(w) * size_t(h);
    std::memcpy(label_map, labels, pixels);
    group_regions();
    for (size_t i = 0; i < pixels; ++i)
        if (label_map[i] == LABEL_KEYED) labels[i] = LABEL_KEYED;
    return true;
}

void release_engine_storage() {
    std::lock_guard<std::mutex> lock(engine_mutex);
    release_working_storage();
}
