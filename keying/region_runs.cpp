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

int find_root(int32_t *parent, int region) {
    while (parent[region] >= 0) {
        const int up = parent[region];
        if (parent[up] < 0) return up;
        parent[region] = parent[up]; // path halving
        region = parent[up];
    }
    return region;
}

bool same_bits(const uint64_t *a, const uint64_t *b, int w) {
    return std::memcmp(a, b, words_per_row(w) * sizeof(uint64_t)) == 0;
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
void find_runs(const uint64_t *bits, int w, ROW_RUNS *runs) {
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
inline void keep_span(const PIXEL *src, PIXEL *dst, int n, PIXEL kept, bool binary_display) {
    if (binary_display) {
        fill_span(dst, n, kept);
    } else if (n < 16) {
        for (int i = 0; i < n; ++i)
            dst[i] = src[i];
    } else {
        std::memcpy(dst, src, size_t(n) * sizeof(PIXEL));
    }
}

// Whether any of columns [start, end) is set in a row of match bits.
inline bool any_bit_in(const uint64_t *bits, int start, int end) {
    int word = start >> 6;
    const int last = (end - 1) >> 6;
    const uint64_t head = bits[word] >> (start & 63);
    if (word == last) return (head << (64 - (end - start))) != 0; // the run's bits alone
    if (head != 0) return true;
    for (++word; word < last; ++word)
        if (bits[word] != 0) return true;
    return (bits[last] << (63 - ((end - 1) & 63))) != 0;
}

void add_repeated_rows(RUN_PASS *pass) {
    const ROW_RUNS &runs = pass->rows[pass->current_row];
    int32_t *parent = pass->region_parent;
    const int repeated = pass->repeated_rows;
    for (int i = 0; i < runs.count; ++i) {
        const int root = find_root(parent, runs.region[i]);
        parent[root] -= repeated * (runs.edge[2 * i + 1] - runs.edge[2 * i]);
    }
    pass->repeated_rows = 0;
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

void begin_region_runs(ENGINE_STATE *engine) {
    RUN_PASS *pass = &engine->run_pass;
    const int last_w = engine->last_w, last_h = engine->last_h;
    const size_t per_row = most_runs_per_row(last_w);
    const size_t regions = size_t(last_h) * per_row;
    int32_t *storage = reinterpret_cast<int32_t *>(engine->seed_ring);
    for (ROW_RUNS &row : pass->rows) {
        row.edge = storage;
        row.region = storage + 2 * per_row + 1;
        row.count = 0;
        storage += 3 * per_row + 1;
    }
    pass->region_parent = storage;
    pass->region_x = storage + regions;
    pass->region_y = storage + 2 * regions;
    pass->run_mask = reinterpret_cast<unsigned char *>(engine->label_map) +
                     words_per_row(last_w) * sizeof(uint64_t) * size_t(last_h);
    pass->region_count = 0;
    pass->current_row = 0;
    pass->repeated_rows = 0;
}

void add_row_runs(ENGINE_STATE *engine, const uint64_t *bits, int y) {
    RUN_PASS *pass = &engine->run_pass;
    const int w = engine->last_w;
    if (y > 0 && same_bits(bits, bits - words_per_row(w), w)) {
        ++pass->repeated_rows;
        return;
    }
    if (pass->repeated_rows > 0) add_repeated_rows(pass);
    const ROW_RUNS &above = pass->rows[pass->current_row];
    ROW_RUNS &runs = pass->rows[pass->current_row ^ 1];
    pass->current_row ^= 1;
    find_runs(bits, w, &runs);
    // Locals, since the tables' stores could otherwise be taken to reach the pass's own fields.
    int32_t *parent = pass->region_parent;
    int region_count = pass->region_count;
    // The row above's bits, from which its runs came (a repeated row has its row's bits): a run
    // that meets none of them starts a region without walking the runs above, whose ends are
    // unpredictable in rows of specks.
    const uint64_t *bits_above = y > 0 ? bits - words_per_row(w) : nullptr;
    int k = 0;
    for (int i = 0; i < runs.count; ++i) {
        const int start = runs.edge[2 * i], end = runs.edge[2 * i + 1];
        int root = -1;
        if (bits_above == nullptr || !any_bit_in(bits_above, start, end)) {
            root = region_count++;
            parent[root] = -(end - start);
            pass->region_x[root] = start;
            pass->region_y[root] = y;
            runs.region[i] = root;
            continue;
        }
        while (k < above.count && above.edge[2 * k + 1] <= start)
            ++k;
        for (int j = k; j < above.count && above.edge[2 * j] < end; ++j) {
            const int other = find_root(parent, above.region[j]);
            if (root < 0 || other == root) {
                root = other;
                continue;
            }
            const int low = other < root ? other : root, high = other < root ? root : other;
            parent[low] += parent[high];
            parent[high] = low;
            root = low;
        }
        if (root < 0) {
            root = region_count++;
            parent[root] = 0;
            pass->region_x[root] = start;
            pass->region_y[root] = y;
        }
        parent[root] -= end - start;
        runs.region[i] = root;
    }
    pass->region_count = region_count;
}

void trace_region_runs(ENGINE_STATE *engine) {
    RUN_PASS *pass = &engine->run_pass;
    if (pass->repeated_rows > 0) add_repeated_rows(pass);
    const bool tracing = trace_enabled();
    const int threshold = engine->range_threshold;
    int32_t *parent = pass->region_parent;
    const int region_count = pass->region_count;
    bool any_accepted = false;
    for (int region = 0; region < region_count; ++region) {
        const int up = parent[region];
        if (up >= 0) {
            // Links point lower, and lower regions are resolved already: one step reaches the root.
            parent[region] = parent[up] < 0 ? up : parent[up];
            continue;
        }
        any_accepted |= -up >= threshold;
        if (!tracing) continue;
        trace_region(&engine->trace, pass->region_x[region], pass->region_y[region], -up);
        if (-up < threshold) trace_below_threshold(&engine->trace);
    }
    pass->any_accepted = any_accepted;
    pass->current_row = 0;
    pass->rows[0].count = 0;
    pass->next_region = 0;
}

namespace {

// Pass two's runs of row y, each marked with whether its region is accepted.
const ROW_RUNS &accepted_runs(ENGINE_STATE *engine, const uint64_t *bits, int y) {
    RUN_PASS *pass = &engine->run_pass;
    const int w = engine->last_w;
    // A row equal to the row above has the same runs in the same regions: the runs found for the
    // row above, with their acceptance, serve again.
    if (y == 0 || !same_bits(bits, bits - words_per_row(w), w)) {
        pass->run_mask_current = false;
        const ROW_RUNS &above = pass->rows[pass->current_row];
        ROW_RUNS &runs = pass->rows[pass->current_row ^ 1];
        pass->current_row ^= 1;
        find_runs(bits, w, &runs);
        const int threshold = engine->range_threshold;
        const int32_t *parent = pass->region_parent;
        int next_region = pass->next_region;
        int k = 0;
        for (int i = 0; i < runs.count; ++i) {
            const int start = runs.edge[2 * i], end = runs.edge[2 * i + 1];
            while (k < above.count && above.edge[2 * k + 1] <= start)
                ++k;
            if (k < above.count && above.edge[2 * k] < end) {
                runs.region[i] = above.region[k]; // all it touches is of one region by now
            } else {
                const int region = next_region++;
                const int root = parent[region] < 0 ? region : parent[region];
                runs.region[i] = -parent[root] >= threshold;
            }
        }
        pass->next_region = next_region;
    }
    return pass->rows[pass->current_row];
}

} // namespace

void compose_row_runs(ENGINE_STATE *engine, const uint64_t *bits, int y, const PIXEL *src,
                      PIXEL *out, PIXEL keyed, PIXEL kept) {
    RUN_PASS *pass = &engine->run_pass;
    const int w = engine->last_w;
    const bool binary_display = engine->binary_display != 0;
    // Frames of specks only, such as noise, keep every pixel.
    if (!pass->any_accepted) {
        keep_span(src, out, w, kept, binary_display);
        return;
    }
    const ROW_RUNS &runs = accepted_runs(engine, bits, y);
    // Rows cut into many short runs go pixel by pixel through a mask, which serves again for the
    // rows that repeat them.
    if (runs.count > w / kPixelsPerRunForSpans) {
        unsigned char *run_mask = pass->run_mask;
        if (!pass->run_mask_current) {
            std::memset(run_mask, 0, size_t(w));
            for (int i = 0; i < runs.count; ++i)
                if (runs.region[i])
                    std::memset(run_mask + runs.edge[2 * i], 1,
                                size_t(runs.edge[2 * i + 1] - runs.edge[2 * i]));
            pass->run_mask_current = true;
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
        keep_span(src + x, out + x, start - x, kept, binary_display);
        fill_span(out + start, end - start, keyed);
        x = end;
    }
    keep_span(src + x, out + x, w - x, kept, binary_display);
}

void mark_row_runs(ENGINE_STATE *engine, const uint64_t *bits, int y, signed char *labels) {
    if (!engine->run_pass.any_accepted) return;
    const ROW_RUNS &runs = accepted_runs(engine, bits, y);
    for (int i = 0; i < runs.count; ++i)
        if (runs.region[i])
            std::memset(labels + runs.edge[2 * i], LABEL_KEYED,
                        size_t(runs.edge[2 * i + 1] - runs.edge[2 * i]));
}
