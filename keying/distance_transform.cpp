// The edge offset and the feather, each one distance transform for both sides of the edge.
//
// A pixel's distance to the nearest pixel of the other class (in K or not) is one more than its
// distance to the nearest boundary pixel, one with a neighbour of the other class: the last step
// of a shortest path to the other class leaves from a boundary pixel of the pixel's own class, and
// every boundary pixel has the other class one step away. So one transform from the boundary
// pixels, which start at 1, gives every pixel its distance to the other class.
//
// Two raster passes, as for any metric whose unit ball is the 3 x 3 neighbourhood or its cross:
// downwards each pixel takes the rows above and the pixels to its left, upwards the rows below and
// the pixels to its right. Each pass works a row at a time in two loops: what the neighbouring
// row gives (no dependency between pixels, so the loop vectorises), then the run along the row.
// The upward pass's run hands each final distance below the cap to the step at once.
//
// Distances are capped, and a row all of whose distances are at the cap keeps its amounts, so
// only bands of rows within the cap of a row with boundary pixels are transformed at all; with
// caps below 255 the distances are bytes.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "keying/matte_steps.h"
#include "keying/vector_clones.h"

namespace {

// What a row of amounts (0 or MATTE_KEYED) holds.
enum RowKind : unsigned char { ROW_CLEAR, ROW_KEYED, ROW_MIXED };

RowKind row_kind(const unsigned char *row, int w) {
    const unsigned char first = row[0];
    const uint64_t eight_first = 0x0101010101010101ull * first;
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        uint64_t eight;
        std::memcpy(&eight, row + x, 8);
        if (eight != eight_first) return ROW_MIXED;
    }
    for (; x < w; ++x)
        if (row[x] != first) return ROW_MIXED;
    return first == MATTE_KEYED ? ROW_KEYED : ROW_CLEAR;
}

// Distances a row gets from the row next to it (`near`, already final for this pass; null when
// all its distances are at the cap) and its own boundary pixels. `up` and `down` are the amounts
// of the rows above and below, or the row's own where the frame has none, which adds no boundary.
// The first and last pixels have one neighbour along the row only, so the loop between them has
// no branches.
template <typename T, bool Diagonals>
ORMELT_VECTOR_CLONES void take_from_row(const unsigned char *up, const unsigned char *row,
                                        const unsigned char *down, const T *near, int w, T cap,
                                        T *out) {
    auto edge = [&](int x) {
        const unsigned char a = row[x];
        bool boundary = a != up[x] || a != down[x];
        T m = near ? near[x] : cap;
        for (const int n : {x - 1, x + 1}) {
            if (n < 0 || n >= w) continue;
            boundary = boundary || a != row[n];
            if (Diagonals) boundary = boundary || a != up[n] || a != down[n];
            if (Diagonals && near) m = std::min(m, near[n]);
        }
        out[x] = boundary ? T(1) : std::min<T>(cap, T(m + 1));
    };
    edge(0);
    if (near) {
        for (int x = 1; x + 1 < w; ++x) {
            const unsigned char a = row[x];
            bool boundary = (a != row[x - 1]) | (a != row[x + 1]) | (a != up[x]) | (a != down[x]);
            if (Diagonals)
                boundary = boundary | (a != up[x - 1]) | (a != up[x + 1]) | (a != down[x - 1]) |
                           (a != down[x + 1]);
            T m = near[x];
            if (Diagonals) m = std::min(m, std::min(near[x - 1], near[x + 1]));
            const T further = std::min<T>(cap, T(m + 1));
            out[x] = boundary ? T(1) : further;
        }
    } else {
        for (int x = 1; x + 1 < w; ++x) {
            const unsigned char a = row[x];
            bool boundary = (a != row[x - 1]) | (a != row[x + 1]) | (a != up[x]) | (a != down[x]);
            if (Diagonals)
                boundary = boundary | (a != up[x - 1]) | (a != up[x + 1]) | (a != down[x - 1]) |
                           (a != down[x + 1]);
            out[x] = boundary ? T(1) : cap;
        }
    }
    if (w > 1) edge(w - 1);
}

// The upward pass's row: the smaller of what the downward pass left and what the row below gives.
template <typename T, bool Diagonals>
ORMELT_VECTOR_CLONES void keep_smaller_from_row(const T *below, int w, T cap, T *row) {
    auto edge = [&](int x) {
        T m = below[x];
        if (Diagonals && x > 0) m = std::min(m, below[x - 1]);
        if (Diagonals && x + 1 < w) m = std::min(m, below[x + 1]);
        row[x] = std::min(row[x], std::min<T>(cap, T(m + 1)));
    };
    edge(0);
    for (int x = 1; x + 1 < w; ++x) {
        T m = below[x];
        if (Diagonals) m = std::min(m, std::min(below[x - 1], below[x + 1]));
        row[x] = std::min(row[x], std::min<T>(cap, T(m + 1)));
    }
    if (w > 1) edge(w - 1);
}

// Keeps the distances `row` already has, and also those from the row's own pixels, a step
// further each pixel, left to right or right to left. Where nothing is carried (`cap`) past
// pixels at `cap`, nothing changes, and past boundary pixels (1) nothing but what is carried on:
// those stretches are passed over a word at a time, so that rows far from any edge, and rows of
// edge alone, cost little.
template <typename T> void run_along_row(T *row, int w, bool rightwards, T cap) {
    constexpr int kPerWord = int(8 / sizeof(T));
    const uint64_t word_of_ones = ~0ull / ((1ull << (8 * sizeof(T))) - 1);
    const uint64_t word_of_caps = word_of_ones * cap;
    const T after_boundary = std::min<T>(cap, T(2));
    T carried = cap;
    const int step = rightwards ? 1 : -1;
    int x = rightwards ? 0 : w - 1;
    // The word of pixels from x on in the direction of the run, from its lowest.
    auto word_from = [&](int at) { return rightwards ? at : at - (kPerWord - 1); };
    auto word_fits = [&](int at) { return rightwards ? at + kPerWord <= w : at >= kPerWord - 1; };
    auto word_at = [&](int at) {
        uint64_t word;
        std::memcpy(&word, row + word_from(at), 8);
        return word;
    };
    while (rightwards ? x < w : x >= 0) {
        if (carried == cap) {
            // Four words at a time while they fit, then one.
            while (word_fits(x + 3 * kPerWord * step) &&
                   ((word_at(x) ^ word_of_caps) | (word_at(x + kPerWord * step) ^ word_of_caps) |
                    (word_at(x + 2 * kPerWord * step) ^ word_of_caps) |
                    (word_at(x + 3 * kPerWord * step) ^ word_of_caps)) == 0)
                x += 4 * kPerWord * step;
            while (word_fits(x) && word_at(x) == word_of_caps)
                x += kPerWord * step;
        } else if (carried == after_boundary && word_fits(x) && word_at(x) == word_of_ones) {
            do
                x += kPerWord * step;
            while (word_fits(x) && word_at(x) == word_of_ones);
        }
        if (!(rightwards ? x < w : x >= 0)) break;
        carried = std::min<T>(row[x], carried);
        row[x] = carried;
        carried = std::min<T>(cap, T(carried + 1));
        x += step;
    }
}

// Rows whose distances may fall below `cap` lie within cap - 1 rows of a row with boundary
// pixels; those are transformed in bands, and `finish(amount_row, distance_row)` has each of
// their rows once its distances are final. Rows outside the bands have every distance at the cap.
template <typename T, bool Diagonals, typename Finish>
void transform(unsigned char *amount, int w, int h, T cap, T *distance, unsigned char *kinds,
               Finish finish) {
    const size_t stride = size_t(w);
    for (int y = 0; y < h; ++y)
        kinds[y] = row_kind(amount + size_t(y) * stride, w);
    auto has_boundary = [&](int y) {
        return kinds[y] == ROW_MIXED || (y > 0 && kinds[y - 1] != kinds[y]) ||
               (y + 1 < h && kinds[y + 1] != kinds[y]);
    };
    const int reach = int(cap) - 1;
    int y = 0;
    while (y < h) {
        while (y < h && !has_boundary(y))
            ++y;
        if (y == h) break;
        const int first = std::max(0, y - reach);
        int end = y + 1; // one past the last row with boundary pixels so far
        for (int next = end; next < h && next <= end - 1 + 2 * reach + 1; ++next)
            if (has_boundary(next)) end = next + 1;
        const int last = std::min(h, end + reach); // one past the band
        for (int r = first; r < last; ++r) {
            const unsigned char *row = amount + size_t(r) * stride;
            T *out = distance + size_t(r) * stride;
            take_from_row<T, Diagonals>(r > 0 ? row - stride : row, row,
                                        r + 1 < h ? row + stride : row,
                                        r > first ? out - stride : nullptr, w, cap, out);
            run_along_row<T>(out, w, true, cap);
        }
        for (int r = last - 1; r >= first; --r) {
            T *out = distance + size_t(r) * stride;
            if (r + 1 < last) keep_smaller_from_row<T, Diagonals>(out + stride, w, cap, out);
            run_along_row<T>(out, w, false, cap);
            finish(amount + size_t(r) * stride, out);
        }
        y = last;
    }
}

// The transform with distances in bytes where the cap allows.
template <typename Finish>
void transform_capped(unsigned char *amount, int w, int h, MATTE_METRIC metric, int cap,
                      MATTE_STORAGE *storage, Finish finish) {
    unsigned char *kinds = storage->row_kinds;
    if (cap <= 254) {
        auto *distance = reinterpret_cast<unsigned char *>(storage->distance);
        if (metric == MATTE_CHESSBOARD)
            transform<unsigned char, true>(amount, w, h, (unsigned char)cap, distance, kinds,
                                           finish);
        else
            transform<unsigned char, false>(amount, w, h, (unsigned char)cap, distance, kinds,
                                            finish);
    } else if (metric == MATTE_CHESSBOARD) {
        transform<uint16_t, true>(amount, w, h, uint16_t(cap), storage->distance, kinds, finish);
    } else {
        transform<uint16_t, false>(amount, w, h, uint16_t(cap), storage->distance, kinds, finish);
    }
}

// Pixels of the other class within `by` change sides: `becomes` is MATTE_KEYED when K grows, 0
// when it shrinks.
template <typename T>
ORMELT_VECTOR_CLONES void offset_row(unsigned char *amount, const T *distance, int w, int by,
                                     unsigned char becomes) {
    const T within = T(by);
    for (int x = 0; x < w; ++x)
        amount[x] = distance[x] <= within ? becomes : amount[x];
}

// Amounts from the signed distance, for the pixels nearer the edge than the cap; the others keep
// 0 or MATTE_KEYED, which the ramp gives them too.
template <typename T>
void feather_row(unsigned char *amount, const T *distance, int w, T cap,
                 const unsigned char *ramp) {
    constexpr int kPerWord = int(8 / sizeof(T));
    const uint64_t word_of_caps = ~0ull / ((1ull << (8 * sizeof(T))) - 1) * cap;
    const int f = cap;
    int x = 0;
    for (; x + kPerWord <= w; x += kPerWord) {
        uint64_t word;
        std::memcpy(&word, distance + x, 8);
        if (word == word_of_caps) continue;
        for (int i = x; i < x + kPerWord; ++i)
            amount[i] = ramp[amount[i] == MATTE_KEYED ? f + distance[i] : f - distance[i]];
    }
    for (; x < w; ++x)
        amount[x] = ramp[amount[x] == MATTE_KEYED ? f + distance[x] : f - distance[x]];
}

// Short reaches in bit planes: K as one bit a pixel, 64 to a word (bit i of word j for column
// 64 j + i, bits beyond w clear). The pixels within distance k of a set are that set dilated k
// times by the metric's unit step (the 3 x 3 square or the cross), with nothing outside the
// frame; inside a rectangle a shortest path never needs to leave it, so clipping each step to the
// frame changes nothing. A step is a few word operations for 64 pixels, so a reach of a few steps
// costs less than one pass of a transform over the bytes, and only the words where something
// changes are written back.

// Reaches up to this many steps take the bit planes, longer ones the transform.
constexpr int kLongestBitReach = 8;

// Bit planes of a w x h frame in the transform's storage, which holds 16 bits a pixel.
struct BitPlanes {
    uint64_t *base;
    size_t words; // a row's
    size_t size;  // a plane's, in words
    int w, h;
    uint64_t tail;        // the bits of a row's last word that lie in the frame
    uint64_t *padded;     // a row with a word to spare at either end, both 0
    unsigned char *kinds; // h bytes: what each row of the plane being grown holds
    uint64_t *plane(int k) const {
        return base + size_t(k) * size;
    }
    uint64_t *row(int k, int y) const {
        return plane(k) + size_t(y) * words;
    }
};

// The planes when `count` of them fit the storage.
bool take_bit_planes(int w, int h, int count, MATTE_STORAGE *storage, BitPlanes *planes) {
    const size_t words = (size_t(w) + 63) / 64;
    const size_t size = words * size_t(h);
    if ((size * size_t(count) + words + 2) * sizeof(uint64_t) > storage->pixels * sizeof(uint16_t))
        return false;
    const unsigned spare = unsigned(words * 64 - size_t(w));
    auto *base = reinterpret_cast<uint64_t *>(storage->distance);
    uint64_t *padded = base + size * size_t(count);
    *planes = BitPlanes{base, words, size, w, h, ~0ull >> spare, padded, storage->row_kinds};
    padded[0] = padded[words + 1] = 0;
    return true;
}

// The bytes of 8 pixels from 8 bits, in pixel order, in two forms: MATTE_KEYED or 0, and 1 or 0.
struct Spread {
    unsigned char keyed[256][8];
    unsigned char ones[256][8];
};

constexpr Spread make_spread() {
    Spread spread{};
    for (int bits = 0; bits < 256; ++bits)
        for (int i = 0; i < 8; ++i) {
            spread.keyed[bits][i] = (bits >> i) & 1 ? MATTE_KEYED : 0;
            spread.ones[bits][i] = (bits >> i) & 1;
        }
    return spread;
}

constexpr Spread kSpread = make_spread();

void pack_amounts(const unsigned char *amount, const BitPlanes &p, uint64_t *plane) {
    for (int y = 0; y < p.h; ++y) {
        const unsigned char *row = amount + size_t(y) * size_t(p.w);
        uint64_t *bits = plane + size_t(y) * p.words;
        int x = 0;
        for (size_t word = 0; word < p.words; ++word, x += 64) {
            uint64_t packed = 0;
#ifdef __SSE2__
            if (x + 64 <= p.w) {
                for (int part = 0; part < 4; ++part) {
                    const __m128i v =
                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x + 16 * part));
                    packed |= uint64_t(unsigned(_mm_movemask_epi8(v))) << (16 * part);
                }
                bits[word] = packed;
                continue;
            }
#endif
            const int end = std::min(x + 64, p.w);
            for (int i = x; i < end; ++i)
                packed |= uint64_t(row[i] == MATTE_KEYED) << (i - x);
            bits[word] = packed;
        }
    }
}

// One unit step of dilation of a row, from the row and those above and below it (the row itself
// where the frame has none), each taken as its complement in the frame where `flip` is all ones.
// `padded` holds words + 2 words, whose first and last stay 0: the words beside the row's ends.
template <bool Diagonals>
ORMELT_VECTOR_CLONES void dilate_row(const uint64_t *up, const uint64_t *row, const uint64_t *down,
                                     size_t words, uint64_t flip, uint64_t tail, uint64_t *padded,
                                     uint64_t *out) {
    // The 3 x 3 square is the cross's step along the row of the three rows joined.
    for (size_t i = 0; i < words; ++i)
        padded[i + 1] =
            Diagonals ? (row[i] ^ flip) | (up[i] ^ flip) | (down[i] ^ flip) : row[i] ^ flip;
    padded[words] &= tail;
    for (size_t i = 0; i < words; ++i) {
        const uint64_t here = padded[i + 1];
        uint64_t grown =
            here | (here << 1) | (padded[i] >> 63) | (here >> 1) | (padded[i + 2] << 63);
        if (!Diagonals) grown |= (up[i] ^ flip) | (down[i] ^ flip);
        out[i] = grown;
    }
    out[words - 1] &= tail;
}

// Whether a row of a plane, taken as its complement in the frame where `flip` is all ones, holds
// no pixel, every pixel of the frame's row, or some.
enum PlaneRow : unsigned char { ROW_NONE_SET, ROW_ALL_SET, ROW_SOME_SET };

PlaneRow plane_row(const uint64_t *row, size_t words, uint64_t flip, uint64_t tail) {
    uint64_t any = 0, all = ~0ull;
    for (size_t i = 0; i + 1 < words; ++i) {
        any |= row[i] ^ flip;
        all &= row[i] ^ flip;
        if (any != 0 && all != ~0ull) return ROW_SOME_SET; // most rows near the edge end early
    }
    const uint64_t last = (row[words - 1] ^ flip) & tail;
    any |= last;
    all &= last | ~tail;
    return any == 0 ? ROW_NONE_SET : all == ~0ull ? ROW_ALL_SET : ROW_SOME_SET;
}

// One unit step of dilation of plane `from` (or of its complement in the frame, `flip` all ones)
// into plane `to`. A row that holds no pixel or all of them, as the rows beside it do, stays as
// it is without the step: the areas far from the edge on either side cost a look.
template <bool Diagonals>
void dilate_once(const BitPlanes &p, const uint64_t *from, uint64_t flip, uint64_t *to) {
    const size_t words = p.words;
    for (int y = 0; y < p.h; ++y)
        p.kinds[y] = plane_row(from + size_t(y) * words, words, flip, p.tail);
    for (int y = 0; y < p.h; ++y) {
        const uint64_t *row = from + size_t(y) * words;
        uint64_t *out = to + size_t(y) * words;
        const unsigned char kind = p.kinds[y];
        if (kind != ROW_SOME_SET && (y == 0 || p.kinds[y - 1] == kind) &&
            (y + 1 == p.h || p.kinds[y + 1] == kind)) {
            const uint64_t fill = kind == ROW_ALL_SET ? ~0ull : 0;
            for (size_t i = 0; i + 1 < words; ++i)
                out[i] = fill;
            out[words - 1] = fill & p.tail;
            continue;
        }
        dilate_row<Diagonals>(y > 0 ? row - words : row, row, y + 1 < p.h ? row + words : row,
                              words, flip, p.tail, p.padded, out);
    }
}

void dilate_once(const BitPlanes &p, MATTE_METRIC metric, const uint64_t *from, uint64_t flip,
                 uint64_t *to) {
    if (metric == MATTE_CHESSBOARD)
        dilate_once<true>(p, from, flip, to);
    else
        dilate_once<false>(p, from, flip, to);
}

// The ramp of the feather f > 0: the amount for each signed distance s, at f + s.
void fill_ramp(unsigned char *ramp, int f) {
    for (int s = -f; s <= f; ++s)
        ramp[f + s] = static_cast<unsigned char>((255 * (s + f) + f) / (2 * f));
}

// The offset `reach` (0: none) and then the feather f (0: none) in bit planes, when both are
// short and the planes fit; false, with nothing done, otherwise. For the feather, the pixels at
// distance d (to the other class) below f are those of the boundary (the pixels with a neighbour
// of the other class, d = 1) grown d - 1 times; every pixel farther keeps 0 or MATTE_KEYED. Only
// the words whose K changed or that hold such pixels are written. K is taken from `keyed` where
// that is not null, else packed from the amounts.
bool edge_in_bits(unsigned char *amount, const uint64_t *keyed_in, int w, int h, int reach, int f,
                  MATTE_METRIC metric, const unsigned char *ramp, MATTE_STORAGE *storage) {
    const int by = reach > 0 ? reach : -reach;
    const int levels = f >= 2 ? f - 1 : 0; // with f = 1 every distance is at the cap
    BitPlanes p;
    if (by > kLongestBitReach || f > kLongestBitReach ||
        !take_bit_planes(w, h, 3 + levels, storage, &p))
        return false;
    uint64_t *before = p.plane(0), *keyed = p.plane(1), *scratch = p.plane(2);
    if (keyed_in)
        std::memcpy(before, keyed_in, p.size * sizeof(uint64_t));
    else
        pack_amounts(amount, p, before);
    if (by == 0) {
        keyed = before;
    } else {
        // K shrinks where the pixels outside it, grown by the reach, cover it; the outside of
        // the frame is no such pixel.
        dilate_once(p, metric, before, reach > 0 ? 0 : ~0ull, keyed);
        for (int step = 1; step < by; ++step) {
            dilate_once(p, metric, keyed, 0, scratch);
            std::swap(keyed, scratch);
        }
        if (reach < 0)
            for (size_t y = 0; y < size_t(h); ++y)
                for (size_t i = 0; i < p.words; ++i) {
                    const size_t at = y * p.words + i;
                    keyed[at] = ~keyed[at] & (i + 1 == p.words ? p.tail : ~0ull);
                }
    }
    // Level k: the pixels at distance k + 1 or less, for k from 0 to f - 2.
    auto level = [&](int k) { return p.plane(3 + k); };
    if (levels > 0) {
        dilate_once(p, metric, keyed, 0, scratch);
        dilate_once(p, metric, keyed, ~0ull, level(0));
        for (size_t at = 0; at < p.size; ++at) {
            const uint64_t k = keyed[at];
            level(0)[at] = (level(0)[at] & k) | (scratch[at] & ~k);
        }
        for (int k = 1; k < levels; ++k)
            dilate_once(p, metric, level(k - 1), 0, level(k));
    }
    const uint64_t *nearest = levels > 0 ? level(levels - 1) : nullptr;
    for (int y = 0; y < h; ++y) {
        unsigned char *row = amount + size_t(y) * size_t(w);
        for (size_t i = 0; i < p.words; ++i) {
            const size_t at = size_t(y) * p.words + i;
            const uint64_t now = keyed[at], near = nearest ? nearest[at] : 0;
            const int x = int(i) * 64;
            if (now != before[at]) {
                if (x + 64 <= w && (now == 0 || now == ~0ull))
                    std::memset(row + x, now == 0 ? 0 : MATTE_KEYED, 64);
                else if (x + 64 <= w)
                    for (int part = 0; part < 8; ++part)
                        std::memcpy(row + x + 8 * part, kSpread.keyed[(now >> (8 * part)) & 0xFF],
                                    8);
                else
                    for (int part = 0; 8 * part < w - x; ++part)
                        std::memcpy(row + x + 8 * part, kSpread.keyed[(now >> (8 * part)) & 0xFF],
                                    size_t(std::min(8, w - x - 8 * part)));
            }
            for (int part = 0; near != 0 && part < 8; ++part) {
                const int x0 = x + 8 * part;
                if (((near >> (8 * part)) & 0xFF) == 0 || x0 >= w) continue;
                // How many levels each of the 8 pixels lies outside: its distance less one.
                uint64_t outside = 0;
                for (int k = 0; k < levels; ++k) {
                    uint64_t ones;
                    std::memcpy(&ones, kSpread.ones[~(level(k)[at] >> (8 * part)) & 0xFF], 8);
                    outside += ones;
                }
                // Each pixel's index in the ramp, f + d in K and f - d outside it, a byte each
                // (d is at most f, so no byte carries into the next). The pixels of the 8 that
                // are not near the edge (d = f) get 0 or MATTE_KEYED from the ramp, as they have.
                const uint64_t ones = 0x0101010101010101ull;
                const uint64_t d = outside + ones, f_each = ones * uint64_t(f);
                uint64_t in_k;
                std::memcpy(&in_k, kSpread.ones[(now >> (8 * part)) & 0xFF], 8);
                in_k *= 0xFF;
                const uint64_t index = ((f_each + d) & in_k) | ((f_each - d) & ~in_k);
                const int n = std::min(8, w - x0);
                for (int j = 0; j < n; ++j)
                    row[x0 + j] = ramp[(index >> (8 * j)) & 0xFF];
            }
        }
    }
    return true;
}

} // namespace

void offset_edge(unsigned char *amount, int w, int h, int reach, MATTE_METRIC metric,
                 MATTE_STORAGE *storage) {
    if (edge_in_bits(amount, nullptr, w, h, reach, 0, metric, nullptr, storage)) return;
    const int by = reach > 0 ? reach : -reach;
    const unsigned char becomes = reach > 0 ? MATTE_KEYED : 0;
    transform_capped(amount, w, h, metric, by + 1, storage, [&](unsigned char *row, const auto *d) {
        offset_row(row, d, w, by, becomes);
    });
}

void feather_edge(unsigned char *amount, int w, int h, int f, MATTE_METRIC metric,
                  MATTE_STORAGE *storage) {
    unsigned char *ramp = storage->ramp;
    fill_ramp(ramp, f);
    if (edge_in_bits(amount, nullptr, w, h, 0, f, metric, ramp, storage)) return;
    transform_capped(amount, w, h, metric, f, storage, [&](unsigned char *row, const auto *d) {
        using T = std::remove_const_t<std::remove_pointer_t<decltype(d)>>;
        feather_row(row, d, w, T(f), ramp);
    });
}

void offset_and_feather_edge(unsigned char *amount, const uint64_t *keyed, int w, int h, int reach,
                             int f, MATTE_METRIC metric, MATTE_STORAGE *storage) {
    if (f > 0) fill_ramp(storage->ramp, f);
    if (edge_in_bits(amount, keyed, w, h, reach, f, metric, storage->ramp, storage)) return;
    if (reach != 0) offset_edge(amount, w, h, reach, metric, storage);
    if (f > 0) feather_edge(amount, w, h, f, metric, storage);
}
