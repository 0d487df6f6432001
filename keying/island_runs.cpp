// Islands by horizontal runs: each row's stretches of pixels not in K, joined to the runs of the
// row above that they touch (sharing a column, or a corner too with 8-connectivity). A run that
// touches none starts a component; the others take the component of the first run above they
// touch, and join any further one in a union-find whose roots hold their pixel counts, negated.
// Only two rows of runs are kept: where some component is below the minimum, a second pass finds
// the same runs again, starting the same components in the same order, and looks up their roots.
#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "keying/matte_steps.h"

namespace {

int32_t root_of(int32_t *parent, int32_t component) {
    int32_t root = component;
    while (parent[root] >= 0)
        root = parent[root];
    while (parent[component] >= 0) { // shorten the path for later lookups
        const int32_t next = parent[component];
        parent[component] = root;
        component = next;
    }
    return root;
}

// Joins two components; returns the root of the whole.
int32_t join(int32_t *parent, int32_t a, int32_t b) {
    a = root_of(parent, a);
    b = root_of(parent, b);
    if (a == b) return a;
    if (b < a) {
        const int32_t t = a;
        a = b;
        b = t;
    }
    parent[a] += parent[b];
    parent[b] = a;
    return a;
}

// Bit x of `bits` set where pixel x of the row is outside K; the bits from w on clear. Amounts are
// 0 or MATTE_KEYED here, so each byte's top bit tells.
void pack_outside(const unsigned char *row, int w, uint64_t *bits) {
    for (int x = 0, i = 0; x < w; x += 64, ++i) {
        uint64_t keyed = 0;
        int j = 0;
#ifdef __SSE2__
        for (; x + j + 16 <= w && j < 64; j += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x + j));
            keyed |= uint64_t(unsigned(_mm_movemask_epi8(v)) & 0xFFFFu) << j;
        }
#endif
        for (; x + j < w && j < 64; ++j)
            keyed |= uint64_t(row[x + j] >> 7) << j;
        const uint64_t in_row = w - x >= 64 ? ~0ull : (1ull << (w - x)) - 1;
        bits[i] = ~keyed & in_row;
    }
}

// Calls run(start, end) for each stretch of set bits, left to right, from the packed row.
template <typename Run> void for_each_run(const uint64_t *bits, int w, Run run) {
    int open = -1; // where the stretch that reaches the current word began
    for (int i = 0, base = 0; base < w; ++i, base += 64) {
        uint64_t word = bits[i];
        if (open >= 0) {
            if (word == ~0ull) continue;
            const int end = base + __builtin_ctzll(~word);
            run(open, end);
            open = -1;
            word &= ~0ull << (end - base); // the bits below end were the stretch's
        }
        while (word != 0) {
            const int from = __builtin_ctzll(word);
            const uint64_t after = ~word & (~0ull << from);
            if (after == 0) {
                open = base + from;
                break;
            }
            const int to = __builtin_ctzll(after);
            run(base + from, base + to);
            word &= ~0ull << to;
        }
    }
    if (open >= 0) run(open, w);
}

// The runs of the frame, row by row, each with its component, to `visit(row, start, end,
// component)`. With `Joining` the components are counted and joined; without, the same ones are
// found again, already joined. Visiting may change the row just packed. Returns the number of
// components started.
template <bool Joining, typename Visit>
int32_t find_runs(unsigned char *amount, int w, int h, int reach, MATTE_STORAGE *storage,
                  Visit visit) {
    int32_t *parent = storage->component_parent;
    const size_t capacity = size_t(w) / 2 + 1; // runs a row can hold
    int32_t *start[2] = {storage->run_start, storage->run_start + capacity};
    int32_t *end[2] = {storage->run_end, storage->run_end + capacity};
    int32_t *component[2] = {storage->run_component, storage->run_component + capacity};
    int32_t above_count = 0, components = 0;
    for (int y = 0; y < h; ++y) {
        const int now = y % 2, before = 1 - now;
        unsigned char *row = amount + size_t(y) * size_t(w);
        pack_outside(row, w, storage->row_bits);
        const int32_t *above_start = start[before], *above_end = end[before];
        const int32_t *above_component = component[before];
        int32_t *run_start = start[now], *run_end_at = end[now], *run_component = component[now];
        int32_t count = 0, above = 0;
        for_each_run(storage->row_bits, w, [&](int x, int run_end) {
            // Runs above that end before this one's reach begins touch neither it nor any later.
            const int first_touched = x - reach, past_touched = run_end + reach;
            while (above < above_count && above_end[above] <= first_touched)
                ++above;
            int32_t a = above, joined;
            if (a < above_count && above_start[a] < past_touched) {
                joined = root_of(parent, above_component[a]);
                if (Joining) {
                    parent[joined] -= run_end - x;
                    for (++a; a < above_count && above_start[a] < past_touched; ++a)
                        joined = join(parent, joined, above_component[a]);
                }
            } else {
                joined = components++;
                if (Joining) parent[joined] = -(run_end - x);
            }
            run_start[count] = x;
            run_end_at[count] = run_end;
            run_component[count] = joined;
            ++count;
            visit(row, x, run_end, joined);
        });
        above_count = count;
    }
    return components;
}

} // namespace

void absorb_islands(unsigned char *amount, unsigned char *absorbed, int w, int h,
                    int minimum_island, int connectivity, MATTE_STORAGE *storage) {
    const int reach = connectivity == 8 ? 1 : 0; // how far past its ends a run touches
    const int32_t components =
        find_runs<true>(amount, w, h, reach, storage, [](unsigned char *, int, int, int32_t) {});
    if (absorbed) std::memset(absorbed, 0, size_t(w) * size_t(h));
    // Most frames have no component below the minimum; those need no second pass.
    int32_t *parent = storage->component_parent;
    bool any_small = false;
    for (int32_t c = 0; c < components && !any_small; ++c)
        any_small = parent[c] < 0 && -parent[c] < minimum_island;
    if (!any_small) return;
    find_runs<false>(amount, w, h, reach, storage,
                     [&](unsigned char *row, int x, int run_end, int32_t c) {
                         if (-parent[root_of(parent, c)] >= minimum_island) return;
                         std::memset(row + x, MATTE_KEYED, size_t(run_end - x));
                         if (absorbed)
                             std::memset(absorbed + (row - amount) + x, 1, size_t(run_end - x));
                     });
}
