// Islands by horizontal runs: each row's stretches of pixels not in K, joined to the runs of the
// row above that they touch (sharing a column, or a corner too with 8-connectivity) in a
// union-find whose root is the lowest run of the component and holds its pixel count, negated.
// Every run is kept, so the second pass only looks up each run's root.
#include <cstddef>
#include <cstring>

#include "keying/matte_steps.h"

namespace {

int32_t root_of(int32_t *parent, int32_t run) {
    int32_t root = run;
    while (parent[root] >= 0)
        root = parent[root];
    while (parent[run] >= 0) { // shorten the path for later lookups
        const int32_t next = parent[run];
        parent[run] = root;
        run = next;
    }
    return root;
}

void join(int32_t *parent, int32_t a, int32_t b) {
    a = root_of(parent, a);
    b = root_of(parent, b);
    if (a == b) return;
    if (b < a) {
        const int32_t t = a;
        a = b;
        b = t;
    }
    parent[a] += parent[b];
    parent[b] = a;
}

// The first x at or after `x` whose pixel is (or is not, as `keyed` says) in K; w when none is.
// Amounts are 0 or MATTE_KEYED here, so eight pixels that are all passed over are one word.
int next_where(const unsigned char *row, int x, int w, bool keyed) {
    const uint64_t passed_over = keyed ? 0 : 0x0101010101010101ull * MATTE_KEYED;
    for (; x + 8 <= w; x += 8) {
        uint64_t eight;
        std::memcpy(&eight, row + x, 8);
        if (eight != passed_over) break;
    }
    while (x < w && (row[x] == MATTE_KEYED) != keyed)
        ++x;
    return x;
}

} // namespace

void absorb_islands(unsigned char *amount, unsigned char *absorbed, int w, int h,
                    int minimum_island, int connectivity, MATTE_STORAGE *storage) {
    int32_t *start = storage->run_start;
    int32_t *end = storage->run_end;
    int32_t *parent = storage->run_parent;
    int32_t *row_runs = storage->row_runs;
    const int reach = connectivity == 8 ? 1 : 0; // how far past its ends a run touches
    int32_t runs = 0;
    for (int y = 0; y < h; ++y) {
        const unsigned char *row = amount + size_t(y) * size_t(w);
        row_runs[y] = runs;
        int32_t above = y > 0 ? row_runs[y - 1] : 0;
        const int32_t above_end = runs;
        for (int x = next_where(row, 0, w, false); x < w; x = next_where(row, x, w, false)) {
            const int run_end = next_where(row, x, w, true);
            start[runs] = x;
            end[runs] = run_end;
            parent[runs] = -(run_end - x);
            // Runs above that end before this one's reach begins touch neither it nor any later.
            while (above < above_end && end[above] + reach <= x)
                ++above;
            for (int32_t a = above; a < above_end && start[a] < run_end + reach; ++a)
                join(parent, a, runs);
            ++runs;
            x = run_end;
        }
    }
    row_runs[h] = runs;

    if (absorbed) std::memset(absorbed, 0, size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        unsigned char *row = amount + size_t(y) * size_t(w);
        for (int32_t r = row_runs[y]; r < row_runs[y + 1]; ++r) {
            if (-parent[root_of(parent, r)] >= minimum_island) continue;
            std::memset(row + start[r], MATTE_KEYED, size_t(end[r] - start[r]));
            if (absorbed)
                std::memset(absorbed + (row - amount) + start[r], 1, size_t(end[r] - start[r]));
        }
    }
}
