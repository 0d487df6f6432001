#include "keying/region_runs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "keying/engine_state.h"
#include "keying/trace.h"

namespace {

// Run tables, carved from seed_ring's storage by begin_region_runs. Run coordinates are 16-bit,
// so frames wider than that take the plain pass.
int32_t *run_parent;    // root: minus the region's pixel count; other runs: a lower-numbered run
int32_t *row_first_run; // last_h + 1 entries
uint16_t *run_start;    // first column
uint16_t *run_end;      // one past the last column
int run_count;

constexpr int kWidestFrame = 65535;

size_t most_runs(int w, int h) {
    return size_t(h) * ((size_t(w) + 1) / 2);
}

size_t table_bytes(int w, int h) {
    return most_runs(w, h) * (sizeof(int32_t) + 2 * sizeof(uint16_t)) +
           (size_t(h) + 1) * sizeof(int32_t);
}

int find_root(int run) {
    while (run_parent[run] >= 0) {
        const int up = run_parent[run];
        if (run_parent[up] < 0) return up;
        run_parent[run] = run_parent[up]; // path halving
        run = run_parent[up];
    }
    return run;
}

// The first index from x on whose label is (want != 0), or w.
int next_label(const signed char *labels, int x, int w, bool want) {
    const uint64_t ones = 0x0101010101010101ull;
    const uint64_t flip = want ? 0 : ones;
    for (; x + 8 <= w; x += 8) {
        uint64_t word;
        std::memcpy(&word, labels + x, 8);
        word ^= flip;
        if (word != 0) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return x + __builtin_ctzll(word) / 8;
#else
            break;
#endif
        }
    }
    while (x < w && (labels[x] != 0) != want)
        ++x;
    return x;
}

void add_run(int x0, int x1, int *above, int above_end) {
    const int run = run_count++;
    run_start[run] = static_cast<uint16_t>(x0);
    run_end[run] = static_cast<uint16_t>(x1);
    run_parent[run] = -(x1 - x0);
    int root = run;
    int k = *above;
    while (k < above_end && run_end[k] <= x0)
        ++k;
    *above = k;
    for (; k < above_end && run_start[k] < x1; ++k) {
        const int other = find_root(k);
        if (other == root) continue;
        const int low = other < root ? other : root, high = other < root ? root : other;
        run_parent[low] += run_parent[high];
        run_parent[high] = low;
        root = low;
    }
}

void copy_pixels(PIXEL *dst, const PIXEL *src, int n) {
    if (n <= 0) return;
    if (n < 8) {
        for (int i = 0; i < n; ++i)
            dst[i] = src[i];
        return;
    }
    std::memcpy(dst, src, size_t(n) * sizeof(PIXEL));
}

void fill_pixels(PIXEL *dst, int n, PIXEL colour) {
    if (n <= 0) return;
    const int seed = n < 16 ? n : 16;
    for (int i = 0; i < seed; ++i)
        dst[i] = colour;
    // Doubling copies of what is already written.
    for (int done = seed; done < n;) {
        const int chunk = done < n - done ? done : n - done;
        std::memcpy(dst + done, dst, size_t(chunk) * sizeof(PIXEL));
        done += chunk;
    }
}

} // namespace

bool region_runs_fit(int w, int h) {
    if (w < 2 || w > kWidestFrame || h < 1) return false;
    return table_bytes(w, h) <= size_t(w) * size_t(h) * sizeof(SEED);
}

void begin_region_runs() {
    unsigned char *storage = reinterpret_cast<unsigned char *>(seed_ring);
    const size_t runs = most_runs(last_w, last_h);
    run_parent = reinterpret_cast<int32_t *>(storage);
    row_first_run = run_parent + runs;
    run_start = reinterpret_cast<uint16_t *>(row_first_run + last_h + 1);
    run_end = run_start + runs;
    run_count = 0;
}

void add_row_runs(const signed char *labels, int y) {
    const int w = last_w;
    int above = y > 0 ? row_first_run[y - 1] : run_count;
    const int above_end = run_count;
    row_first_run[y] = run_count;
    for (int x = next_label(labels, 0, w, true); x < w; x = next_label(labels, x, w, true)) {
        const int end = next_label(labels, x, w, false);
        add_run(x, end, &above, above_end);
        x = end;
    }
    row_first_run[y + 1] = run_count;
}

void trace_region_runs() {
    const bool tracing = trace_enabled();
    int run = 0;
    for (int y = 0; y < last_h; ++y) {
        const int row_end = row_first_run[y + 1];
        for (; run < row_end; ++run) {
            const int up = run_parent[run];
            if (up >= 0) {
                // Links point lower, and lower runs are resolved already: one step reaches the
                // root.
                run_parent[run] = run_parent[up] < 0 ? up : run_parent[up];
                continue;
            }
            if (!tracing) continue;
            const int count = -up;
            trace_region(run_start[run], y, count);
            if (count < range_threshold) trace_below_threshold();
        }
    }
}

void compose_row_runs(int y, const PIXEL *src, PIXEL *dst, PIXEL keyed, PIXEL kept) {
    const int threshold = range_threshold;
    int x = 0;
    for (int run = row_first_run[y]; run < row_first_run[y + 1]; ++run) {
        int region = run_parent[run];
        if (region >= 0) region = run_parent[region];
        if (-region < threshold) continue;
        const int start = run_start[run], end = run_end[run];
        if (binary_display)
            fill_pixels(dst + x, start - x, kept);
        else
            copy_pixels(dst + x, src + x, start - x);
        fill_pixels(dst + start, end - start, keyed);
        x = end;
    }
    if (binary_display)
        fill_pixels(dst + x, last_w - x, kept);
    else
        copy_pixels(dst + x, src + x, last_w - x);
}
