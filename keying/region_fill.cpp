#include "keying/region_fill.h"

#include <cstddef>

#include "keying/engine_state.h"
#include "keying/trace.h"

// The ring never overflows: per pair of adjacent rows and per column at most one seed is ever
// queued, because whichever of the two spans is filled first relabels its pixel of that column.
// So a fill queues at most 1 + w * (h - 1) seeds, and the tail can only reach the end in a frame
// one pixel wide whose region is its whole column.
namespace {

int ring_capacity(const ENGINE_STATE *e) {
    return e->last_w * e->last_h;
}

signed char *label_row(const ENGINE_STATE *e, int y) {
    return e->label_map + ptrdiff_t(y) * e->last_w;
}

void queue_seed(ENGINE_STATE *e, int x, int y) {
    e->seed_ring[e->seed_tail].x = x;
    e->seed_ring[e->seed_tail].y = y;
    if (++e->seed_tail == ring_capacity(e)) {
        trace_ring_wrap(&e->trace);
        e->seed_tail = 0;
    }
}

// Queues one seed per maximal stretch of old_label pixels in columns left..right of `row`, at the
// stretch's last column within those columns.
void queue_row_runs(ENGINE_STATE *e, int left, int right, int row, int old_label) {
    const signed char *labels = label_row(e, row);
    for (int x = left; x <= right; ++x) {
        if (labels[x] != old_label) continue;
        while (x < right && labels[x + 1] == old_label)
            ++x;
        queue_seed(e, x, row);
    }
}

} // namespace

int fill_region(ENGINE_STATE *e, int x, int y, int new_label, int old_label) {
    const signed char written = static_cast<signed char>(new_label);
    const int last_w = e->last_w, last_h = e->last_h;
    e->seed_head = 0;
    e->seed_ring[0].x = x;
    e->seed_ring[0].y = y;
    e->seed_tail = ring_capacity(e) == 1 ? 0 : 1;
    int count = 0;
    do {
        const SEED seed = e->seed_ring[e->seed_head];
        if (++e->seed_head == ring_capacity(e)) e->seed_head = 0;
        signed char *labels = label_row(e, seed.y);
        if (labels[seed.x] == new_label) continue; // an earlier span covered it
        int right = seed.x;
        while (right < last_w - 1 && labels[right + 1] == old_label)
            ++right;
        int left = seed.x;
        while (left > 0 && labels[left - 1] == old_label)
            --left;
        for (int i = left; i <= right; ++i)
            labels[i] = written;
        count += right - left + 1;
        if (seed.y - 1 >= 0) queue_row_runs(e, left, right, seed.y - 1, old_label);
        if (seed.y + 1 <= last_h - 1) queue_row_runs(e, left, right, seed.y + 1, old_label);
    } while (e->seed_head != e->seed_tail);
    return count;
}

void group_regions(ENGINE_STATE *e) {
    const int w = e->last_w, h = e->last_h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (e->label_map[ptrdiff_t(y) * w + x] != LABEL_MATCH) continue;
            const int count = fill_region(e, x, y, LABEL_KEYED, LABEL_MATCH);
            trace_region(&e->trace, x, y, count);
            if (count < e->range_threshold) {
                trace_below_threshold(&e->trace);
                fill_region(e, x, y, LABEL_CLEAR, LABEL_KEYED);
            }
        }
    }
}
