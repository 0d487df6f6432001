#include "keying/region_fill.h"

#include <cstddef>

#include "keying/engine_state.h"
#include "keying/trace.h"

// The ring never overflows: per pair of adjacent rows and per column at most one seed is ever
// queued, because whichever of the two spans is filled first relabels its pixel of that column.
// So a fill queues at most 1 + w * (h - 1) seeds, and the tail can only reach the end in a frame
// one pixel wide whose region is its whole column.
namespace {

int ring_capacity() {
    return last_w * last_h;
}

signed char *label_row(int y) {
    return label_map + ptrdiff_t(y) * last_w;
}

void queue_seed(int x, int y) {
    seed_ring[seed_tail].x = x;
    seed_ring[seed_tail].y = y;
    if (++seed_tail == ring_capacity()) {
        trace_ring_wrap();
        seed_tail = 0;
    }
}

// Queues one seed per maximal stretch of old_label pixels in columns left..right of `row`, at the
// stretch's last column within those columns.
void queue_row_runs(int left, int right, int row, int old_label) {
    const signed char *labels = label_row(row);
    for (int x = left; x <= right; ++x) {
        if (labels[x] != old_label) continue;
        while (x < right && labels[x + 1] == old_label)
            ++x;
        queue_seed(x, row);
    }
}

} // namespace

int fill_region(int x, int y, int new_label, int old_label) {
    const signed char written = static_cast<signed char>(new_label);
    seed_head = 0;
    seed_ring[0].x = x;
    seed_ring[0].y = y;
    seed_tail = ring_capacity() == 1 ? 0 : 1;
    int count = 0;
    do {
        const SEED seed = seed_ring[seed_head];
        if (++seed_head == ring_capacity()) seed_head = 0;
        signed char *labels = label_row(seed.y);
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
        if (seed.y - 1 >= 0) queue_row_runs(left, right, seed.y - 1, old_label);
        if (seed.y + 1 <= last_h - 1) queue_row_runs(left, right, seed.y + 1, old_label);
    } while (seed_head != seed_tail);
    return count;
}

void group_regions() {
    const int w = last_w, h = last_h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (label_map[ptrdiff_t(y) * w + x] != LABEL_MATCH) continue;
            const int count = fill_region(x, y, LABEL_KEYED, LABEL_MATCH);
            trace_region(x, y, count);
            if (count < range_threshold) {
                trace_below_threshold();
                fill_region(x, y, LABEL_CLEAR, LABEL_KEYED);
            }
        }
    }
}
