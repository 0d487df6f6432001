#include "keying/region_runs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "keying/engine_state.h"
#include "keying/pixel_select.h"
#include "keying/trace.h"

namespace {

// One row's runs: run i covers columns [edge[2i], edge[2i + 1]). In pass one region[i] is its
// region; in pass two, whether that region is accepted.
struct ROW_RUNS {
    int32_t *edge;
    int32_t *region;
    int count;
};

// Tables carved from seed_ring's storage by begin_region_runs.
int32_t *region_parent; // root: minus the region's pixel count; otherwise a lower-numbered region
int32_t *region_x;      // first pixel of the provisional region's first run
int32_t *region_y;
int region_count;
ROW_RUNS rows[2]; // the row above and the current row, taking turns
int current_row;
// Rows equal to the row above add nothing but pixels to the same regions: they are counted, and
// their pixels added when a different row or the end of the frame comes.
int repeated_rows;
int next_region;         // pass two: the next provisional region to meet
bool any_accepted;       // pass two: whether any region is painted at all
unsigned char *run_mask; // pass two: 1 for each pixel of an accepted region in the current row
bool run_mask_current;   // whether run_mask shows the current row's runs

// Rows averaging fewer pixels per run than this are composed through the mask.
constexpr int kPixelsPerRunForSpans = 32;

size_t most_runs_per_row(int w) {
    return (size_t(w) + 1) / 2;
}

size_t words_per_row(int w) {
    return match_words(w);
}

size_t table_bytes(int w, int h) {
    const size_t regions = size_t(h) * most_runs_per_row(w);
    return regions * 3 * sizeof(int32_t) + 2 * (most_runs_per_row(w) * 3 + 1) * sizeof(int32_t);
}

int find_root(int region) {
    while (region_parent[region] >= 0) {
        const int up = region_parent[region];
        if (region_parent[up] < 0) return up;
        region_parent[region] = region_parent[up]; // path halving
        region = region_parent[up];
    }
    return region;
}

bool same_bits(const uint64_t *a, const uint64_t *b) {
    return std::memcmp(a, b, words_per_row(last_w) * sizeof(uint64_t)) == 0;
}

int count_trailing_zeros(uint64_t bits) {
#if defined(__GNUC__)
    return __builtin_ctzll(bits);
#else
    int n = 0;
    while (!(bits & 1))
        bits >>= 1, ++n;
    return n;
#endif
}

// Finds the runs of one row of match bits into `runs`. Every change between neighbouring bits is
// a run's edge, and edges alternate between starts and ends, so they are written one after the
// other without looking at which is which.
void find_runs(const uint64_t *bits, ROW_RUNS *runs) {
    const int w = last_w;
    int32_t *edge = runs->edge;
    int n = 0;
    uint64_t before = 0; // the bit left of the word's first, moved to bit 0
    for (int word = 0; word * 64 < w; ++word) {
        const uint64_t match = bits[word];
        uint64_t changes = match ^ ((match << 1) | before);
        before = match >> 63;
        const int base = word * 64;
        while (changes != 0) {
            edge[n++] = base + count_trailing_zeros(changes);
            changes &= changes - 1;
        }
    }
    if (n & 1) edge[n++] = w; // a run that reaches the row's end
    runs->count = n / 2;
}

inline void fill_span(PIXEL *dst, int n, PIXEL colour) {
    if (n < 16) {
        for (int i = 0; i < n; ++i)
            dst[i] = colour;
        return;
    }
    PIXEL pattern[16];
    for (PIXEL &p : pattern)
        p = colour;
    int i = 0;
    for (; i + 16 <= n; i += 16)
        std::memcpy(dst + i, pattern, sizeof pattern);
    std::memcpy(dst + n - 16, pattern, sizeof pattern);
}

// Pixels outside accepted regions: the source, or with binary display the `kept` colour.
inline void keep_span(const PIXEL *src, PIXEL *dst, int n, PIXEL kept) {
    if (binary_display) {
        fill_span(dst, n, kept);
    } else if (n < 16) {
        for (int i = 0; i < n; ++i)
            dst[i] = src[i];
    } else {
        std::memcpy(dst, src, size_t(n) * sizeof(PIXEL));
    }
}

void add_repeated_rows() {
    const ROW_RUNS &runs = rows[current_row];
    for (int i = 0; i < runs.count; ++i) {
        const int root = find_root(runs.region[i]);
        region_parent[root] -= repeated_rows * (runs.edge[2 * i + 1] - runs.edge[2 * i]);
    }
    repeated_rows = 0;
}

} // namespace

void pack_match_bits(const signed char *labels, int w, uint64_t *bits) {
    int x = 0;
    for (size_t word = 0; word < words_per_row(w); ++word, x += 64) {
        uint64_t packed = 0;
#ifdef __SSE2__
        if (x + 64 <= w) {
            const __m128i zero = _mm_setzero_si128();
            for (int part = 0; part < 4; ++part) {
                const __m128i v =
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(labels + x + 16 * part));
                const unsigned clear = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
                packed |= uint64_t(~clear & 0xFFFFu) << (16 * part);
            }
            bits[word] = packed;
            continue;
        }
#endif
        const int end = x + 64 < w ? x + 64 : w;
        for (int i = x; i < end; ++i)
            packed |= uint64_t(labels[i] != 0) << (i - x);
        bits[word] = packed;
    }
}

bool region_runs_fit(int w, int h) {
    if (w < 2 || h < 1) return false;
    const size_t pixels = size_t(w) * size_t(h);
    return table_bytes(w, h) <= pixels * sizeof(SEED) &&
           words_per_row(w) * sizeof(uint64_t) * size_t(h) + size_t(w) <= pixels;
}

void begin_region_runs() {
    const size_t per_row = most_runs_per_row(last_w);
    const size_t regions = size_t(last_h) * per_row;
    int32_t *storage = reinterpret_cast<int32_t *>(seed_ring);
    for (ROW_RUNS &row : rows) {
        row.edge = storage;
        row.region = storage + 2 * per_row + 1;
        row.count = 0;
        storage += 3 * per_row + 1;
    }
    region_parent = storage;
    region_x = storage + regions;
    region_y = storage + 2 * regions;
    run_mask = reinterpret_cast<unsigned char *>(label_map) +
               words_per_row(last_w) * sizeof(uint64_t) * size_t(last_h);
    region_count = 0;
    current_row = 0;
    repeated_rows = 0;
}

void add_row_runs(const uint64_t *bits, int y) {
    if (y > 0 && same_bits(bits, bits - words_per_row(last_w))) {
        ++repeated_rows;
        return;
    }
    if (repeated_rows > 0) add_repeated_rows();
    const ROW_RUNS &above = rows[current_row];
    ROW_RUNS &runs = rows[current_row ^ 1];
    current_row ^= 1;
    find_runs(bits, &runs);
    int k = 0;
    for (int i = 0; i < runs.count; ++i) {
        const int start = runs.edge[2 * i], end = runs.edge[2 * i + 1];
        while (k < above.count && above.edge[2 * k + 1] <= start)
            ++k;
        int root = -1;
        for (int j = k; j < above.count && above.edge[2 * j] < end; ++j) {
            const int other = find_root(above.region[j]);
            if (root < 0 || other == root) {
                root = other;
                continue;
            }
            const int low = other < root ? other : root, high = other < root ? root : other;
            region_parent[low] += region_parent[high];
            region_parent[high] = low;
            root = low;
        }
        if (root < 0) {
            root = region_count++;
            region_parent[root] = 0;
            region_x[root] = start;
            region_y[root] = y;
        }
        region_parent[root] -= end - start;
        runs.region[i] = root;
    }
}

void trace_region_runs() {
    if (repeated_rows > 0) add_repeated_rows();
    const bool tracing = trace_enabled();
    const int threshold = range_threshold;
    any_accepted = false;
    for (int region = 0; region < region_count; ++region) {
        const int up = region_parent[region];
        if (up >= 0) {
            // Links point lower, and lower regions are resolved already: one step reaches the root.
            region_parent[region] = region_parent[up] < 0 ? up : region_parent[up];
            continue;
        }
        any_accepted |= -up >= threshold;
        if (!tracing) continue;
        trace_region(region_x[region], region_y[region], -up);
        if (-up < threshold) trace_below_threshold();
    }
    current_row = 0;
    rows[0].count = 0;
    next_region = 0;
}

namespace {

// Pass two's runs of row y, each marked with whether its region is accepted.
const ROW_RUNS &accepted_runs(const uint64_t *bits, int y) {
    const int w = last_w;
    // A row equal to the row above has the same runs in the same regions: the runs found for the
    // row above, with their acceptance, serve again.
    if (y == 0 || !same_bits(bits, bits - words_per_row(w))) {
        run_mask_current = false;
        const ROW_RUNS &above = rows[current_row];
        ROW_RUNS &runs = rows[current_row ^ 1];
        current_row ^= 1;
        find_runs(bits, &runs);
        const int threshold = range_threshold;
        int k = 0;
        for (int i = 0; i < runs.count; ++i) {
            const int start = runs.edge[2 * i], end = runs.edge[2 * i + 1];
            while (k < above.count && above.edge[2 * k + 1] <= start)
                ++k;
            if (k < above.count && above.edge[2 * k] < end) {
                runs.region[i] = above.region[k]; // all it touches is of one region by now
            } else {
                const int region = next_region++;
                const int root = region_parent[region] < 0 ? region : region_parent[region];
                runs.region[i] = -region_parent[root] >= threshold;
            }
        }
    }
    return rows[current_row];
}

} // namespace

void compose_row_runs(const uint64_t *bits, int y, const PIXEL *src, PIXEL *out, PIXEL keyed,
                      PIXEL kept) {
    const int w = last_w;
    // Frames of specks only, such as noise, keep every pixel.
    if (!any_accepted) {
        keep_span(src, out, w, kept);
        return;
    }
    const ROW_RUNS &runs = accepted_runs(bits, y);
    // Rows cut into many short runs go pixel by pixel through a mask, which serves again for the
    // rows that repeat them.
    if (runs.count > w / kPixelsPerRunForSpans) {
        if (!run_mask_current) {
            std::memset(run_mask, 0, size_t(w));
            for (int i = 0; i < runs.count; ++i)
                if (runs.region[i])
                    std::memset(run_mask + runs.edge[2 * i], 1,
                                size_t(runs.edge[2 * i + 1] - runs.edge[2 * i]));
            run_mask_current = true;
        }
        if (binary_display)
            select_row_binary(run_mask, out, w, keyed, kept);
        else
            select_row(src, run_mask, out, w, keyed);
        return;
    }
    int x = 0;
    for (int i = 0; i < runs.count; ++i) {
        if (!runs.region[i]) continue;
        const int start = runs.edge[2 * i], end = runs.edge[2 * i + 1];
        keep_span(src + x, out + x, start - x, kept);
        fill_span(out + start, end - start, keyed);
        x = end;
    }
    keep_span(src + x, out + x, w - x, kept);
}

void mark_row_runs(const uint64_t *bits, int y, signed char *labels) {
    if (!any_accepted) return;
    const ROW_RUNS &runs = accepted_runs(bits, y);
    for (int i = 0; i < runs.count; ++i)
        if (runs.region[i])
            std::memset(labels + runs.edge[2 * i], LABEL_KEYED,
                        size_t(runs.edge[2 * i + 1] - runs.edge[2 * i]));
}
