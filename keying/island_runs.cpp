// Islands by horizontal runs: each row's stretches of pixels not in K, joined to the runs of the
// row above that they touch (sharing a column, or a corner too with 8-connectivity). A run that
// touches none starts a component; the others take the component of the first run above they
// touch, and join any further one in a union-find whose roots hold their pixel counts, negated.
// A row whose pixels outside K are those of the row above touches nothing but its own copy above
// (two runs of a row lie at least a pixel apart, so not even on a corner), so such rows are only
// counted, and their pixels added to the components once the stretch of equal rows ends: a frame
// of thin stripes costs a comparison a row. Each component remembers where its first run begins;
// where the components below the minimum are few, they are flood-filled from there, so the pixels
// visited a second time are only those that join K; where they are many, a second pass finds the
// same runs again, starting the same components in the same order, and looks up their roots.
#include <cstddef>
#include <cstring>

#include "keying/matte_steps.h"

namespace {

// The islands are filled one by one while their pixels are at most this share of the frame's.
constexpr size_t kFillShare = 16;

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

// Bit x of `bits` set where pixel x of the row is outside K, from the row's bits of K (bits from
// w on clear); `words` words are written, those past the row's 0.
void outside_from_keyed(const uint64_t *keyed, int w, size_t words, uint64_t *bits) {
    const size_t row_words = match_words(w);
    for (size_t i = 0; i < row_words; ++i)
        bits[i] = ~keyed[i];
    if (w % 64 != 0) bits[row_words - 1] &= (1ull << (w % 64)) - 1;
    for (size_t i = row_words; i < words; ++i)
        bits[i] = 0;
}

// Sets bits from..to - 1 of a row of K's bits.
void set_keyed(uint64_t *keyed, int from, int to) {
    while (from < to) {
        const int bit = from % 64;
        const int n = to - from < 64 - bit ? to - from : 64 - bit;
        keyed[from / 64] |= (n == 64 ? ~0ull : ((1ull << n) - 1)) << bit;
        from += n;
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

// The runs of the frame, row by row. With `Joining`, groups them into components in
// `storage->component_parent`, each root holding its pixel count negated, and notes in
// `storage->component_seed` where each component's first run begins; without, finds the same
// components again, already joined, and calls `visit(row, start, end, root)` for each run (which
// may change the row, once its pixels outside K are packed). Returns the number of components.
template <bool Joining, typename Visit>
int32_t find_runs(unsigned char *amount, const uint64_t *keyed, int w, int h, int reach,
                  MATTE_STORAGE *storage, Visit visit) {
    int32_t *parent = storage->component_parent, *seed = storage->component_seed;
    const size_t capacity = size_t(w) / 2 + 1; // runs a row can hold
    const size_t words = size_t(w) / 64 + 1;
    int32_t *start[2] = {storage->run_start, storage->run_start + capacity};
    int32_t *end[2] = {storage->run_end, storage->run_end + capacity};
    int32_t *component[2] = {storage->run_component, storage->run_component + capacity};
    uint64_t *bits[2] = {storage->row_bits, storage->row_bits + words};
    int32_t above_count = 0, components = 0;
    // The runs of the last row unlike the one above it are in [before]; `repeats` rows since
    // have been equal to it.
    int before = 1, repeats = 0;
    // Adds the pixels of the rows that repeated the one whose runs are in [before].
    auto add_repeats = [&]() {
        for (int32_t i = 0; i < above_count; ++i)
            parent[root_of(parent, component[before][i])] -=
                repeats * (end[before][i] - start[before][i]);
        repeats = 0;
    };
    for (int y = 0; y < h; ++y) {
        const int now = 1 - before;
        unsigned char *row = amount + size_t(y) * size_t(w);
        outside_from_keyed(keyed + size_t(y) * match_words(w), w, words, bits[now]);
        if (y > 0 && std::memcmp(bits[now], bits[before], words * sizeof(uint64_t)) == 0) {
            if (Joining) ++repeats;
            for (int32_t i = 0; !Joining && i < above_count; ++i)
                visit(row, start[before][i], end[before][i], component[before][i]);
            continue;
        }
        if (Joining && repeats > 0) add_repeats();
        const int32_t *above_start = start[before], *above_end = end[before];
        const int32_t *above_component = component[before];
        int32_t *run_start = start[now], *run_end_at = end[now], *run_component = component[now];
        int32_t count = 0, above = 0;
        for_each_run(bits[now], w, [&](int x, int run_end) {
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
                if (Joining) {
                    parent[joined] = -(run_end - x);
                    seed[joined] = int32_t(y) * w + x;
                }
            }
            run_start[count] = x;
            run_end_at[count] = run_end;
            run_component[count] = joined;
            ++count;
            if (!Joining) visit(row, x, run_end, joined);
        });
        above_count = count;
        before = now;
    }
    if (Joining && repeats > 0) add_repeats();
    return components;
}

// The first pixel from `from` on, before `past`, whose bit in a row of K's bits is `set` (or
// clear); `past` where there is none.
int next_with_bit(const uint64_t *keyed, int from, int past, bool set) {
    while (from < past) {
        const uint64_t word = set ? keyed[from / 64] : ~keyed[from / 64];
        const uint64_t ahead = word >> (from % 64);
        if (ahead != 0) {
            const int x = from + __builtin_ctzll(ahead);
            return x < past ? x : past;
        }
        from = (from / 64 + 1) * 64;
    }
    return past;
}

// Joins the run of pixels outside K through pixel `at` of row y to K at once (amounts, bits and
// `absorbed`), so that the bits tell which pixels are still to visit, and puts where it begins
// and ends on the stack.
void queue_run(unsigned char *amount, uint64_t *keyed, unsigned char *absorbed, int w, int y,
               int at, int32_t *stack, int32_t *height) {
    uint64_t *bits = keyed + size_t(y) * match_words(w);
    int from = at;
    while (from > 0 && !((bits[(from - 1) / 64] >> ((from - 1) % 64)) & 1))
        --from;
    const int to = next_with_bit(bits, at + 1, w, true);
    const size_t row_start = size_t(y) * size_t(w);
    std::memset(amount + row_start + size_t(from), MATTE_KEYED, size_t(to - from));
    if (absorbed) std::memset(absorbed + row_start + size_t(from), 1, size_t(to - from));
    set_keyed(bits, from, to);
    stack[(*height)++] = int32_t(row_start) + from;
    stack[(*height)++] = to - from;
}

// Gives MATTE_KEYED (and 1 in `absorbed`) to every pixel of the component whose first run begins
// at pixel `seed`, run by run. The stack holds a run of the component at most once, two numbers
// each; the component has fewer pixels than the frame's sixteenth (absorb_islands), and so fewer
// runs than half the stack's room.
void fill_island(unsigned char *amount, uint64_t *keyed, unsigned char *absorbed, int w, int h,
                 int reach, int32_t seed, int32_t *stack) {
    int32_t height = 0;
    queue_run(amount, keyed, absorbed, w, seed / w, seed % w, stack, &height);
    while (height > 0) {
        const int32_t length = stack[--height];
        const int32_t at = stack[--height];
        const int y = at / w, from = at % w, to = from + length;
        const int first = from - reach < 0 ? 0 : from - reach;
        const int past = to + reach > w ? w : to + reach;
        for (int ny = y - 1; ny <= y + 1; ny += 2) {
            if (ny < 0 || ny >= h) continue;
            const uint64_t *next = keyed + size_t(ny) * match_words(w);
            // A run queued is in K's bits at once, so the search goes on past it.
            for (int x = next_with_bit(next, first, past, false); x < past;
                 x = next_with_bit(next, x, past, false))
                queue_run(amount, keyed, absorbed, w, ny, x, stack, &height);
        }
    }
}

} // namespace

void absorb_islands(unsigned char *amount, uint64_t *keyed, unsigned char *absorbed, int w, int h,
                    int minimum_island, int connectivity, MATTE_STORAGE *storage) {
    const int reach = connectivity == 8 ? 1 : 0; // how far past its ends a run touches
    const int32_t components = find_runs<true>(amount, keyed, w, h, reach, storage,
                                               [](unsigned char *, int, int, int32_t) {});
    if (absorbed) std::memset(absorbed, 0, size_t(w) * size_t(h));
    // The seeds of the components below the minimum, gathered in front; most frames have none.
    int32_t *parent = storage->component_parent, *seed = storage->component_seed;
    int32_t small = 0;
    size_t small_pixels = 0;
    for (int32_t c = 0; c < components; ++c)
        if (parent[c] < 0 && -parent[c] < minimum_island) {
            seed[small++] = seed[c];
            small_pixels += size_t(-parent[c]);
        }
    if (small == 0) return;
    // Filling costs several times what a pass over the rows costs a pixel, but only for the
    // pixels that join K; where they are many, the rows are passed over again instead.
    if (small_pixels <= size_t(w) * size_t(h) / kFillShare) {
        // The union-find is done with: its memory holds the fill's stack.
        for (int32_t i = 0; i < small; ++i)
            fill_island(amount, keyed, absorbed, w, h, reach, seed[i], parent);
        return;
    }
    // The runs are found from K as it was: each row's bits are read before its runs change them.
    find_runs<false>(amount, keyed, w, h, reach, storage,
                     [&](unsigned char *row, int x, int run_end, int32_t c) {
                         if (-parent[root_of(parent, c)] >= minimum_island) return;
                         std::memset(row + x, MATTE_KEYED, size_t(run_end - x));
                         const size_t y = size_t(row - amount) / size_t(w);
                         set_keyed(keyed + y * match_words(w), x, run_end);
                         if (absorbed)
                             std::memset(absorbed + (row - amount) + x, 1, size_t(run_end - x));
                     });
}
