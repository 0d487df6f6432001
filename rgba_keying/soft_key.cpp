#include "rgba_keying/soft_key.h"

#include <cmath>
#include <cstring>

#include "keying/vector_clones.h"

namespace {

// The channels of a pixel in frei0r's RGBA byte order, whatever the machine's.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr int kShift[4] = {24, 16, 8, 0};
#else
constexpr int kShift[4] = {0, 8, 16, 24};
#endif

inline int channel(uint32_t p, int c) {
    return int((p >> kShift[c]) & 255u);
}

inline uint32_t pack(int r, int g, int b, int a) {
    return uint32_t(r) << kShift[0] | uint32_t(g) << kShift[1] | uint32_t(b) << kShift[2] |
           uint32_t(a) << kShift[3];
}

inline int clamp_level(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

inline int64_t clamp_level(int64_t v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Floor of a / b for b > 0, whatever a's sign.
inline int64_t floor_div(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// floor(sqrt(n)) for 0 <= n < 2^24: the single-precision root is within one of it.
inline int floor_sqrt(int n) {
    int q = int(std::sqrt(float(n)));
    q -= q * q > n;
    q += (q + 1) * (q + 1) <= n;
    return q;
}

inline int lightness(const MatrixCoefficients &m, int r, int g, int b) {
    return matrix_row(m.y, r, g, b);
}

inline int chroma(const int row[3], int r, int g, int b) {
    return matrix_row(row, r, g, b);
}

// Lightness in 1/16 levels, for spill removal.
inline int lightness16(const MatrixCoefficients &m, int r, int g, int b) {
    return (m.y[0] * r + m.y[1] * g + m.y[2] * b + 2048) >> 12;
}

// What the tables depend on, with everything else at zero.
KeySettings table_fields(const KeySettings &s) {
    KeySettings t{};
    std::memcpy(t.bg, s.bg, 3);
    std::memcpy(t.diff, s.diff, 3);
    for (int b = 0; b < kKeyBoxes - 1; ++b) {
        std::memcpy(t.more_boxes[b].bg, s.more_boxes[b].bg, 3);
        std::memcpy(t.more_boxes[b].diff, s.more_boxes[b].diff, 3);
        t.more_boxes[b].on = s.more_boxes[b].on;
    }
    t.soft = s.soft;
    t.soft.spill = 0;
    return t;
}

bool same_fields(const KeySettings &a, const KeySettings &b) {
    if (std::memcmp(a.bg, b.bg, 3) || std::memcmp(a.diff, b.diff, 3)) return false;
    for (int i = 0; i < kKeyBoxes - 1; ++i) {
        const KeyBox &x = a.more_boxes[i], &y = b.more_boxes[i];
        if (std::memcmp(x.bg, y.bg, 3) || std::memcmp(x.diff, y.diff, 3) || x.on != y.on)
            return false;
    }
    const SoftKey &p = a.soft, &q = b.soft;
    for (int i = 0; i < kKeyBoxes; ++i)
        if (p.limits[i].inner != q.limits[i].inner || p.limits[i].outer != q.limits[i].outer)
            return false;
    return p.distance == q.distance && p.softness == q.softness && p.shadow == q.shadow &&
           p.matrix == q.matrix;
}

void set_key(SoftKeyColour *k, const unsigned char colour[3], const unsigned char diff[3],
             ChromaLimits limits, int shadow, const MatrixCoefficients &m) {
    for (int c = 0; c < 3; ++c) {
        k->colour[c] = colour[c];
        k->diff[c] = diff[c];
    }
    const int r = colour[0], g = colour[1], b = colour[2];
    k->y = lightness(m, r, g, b);
    k->cb = chroma(m.cb, r, g, b);
    k->cr = chroma(m.cr, r, g, b);
    k->inner2 = limits.inner * limits.inner;
    const bool ramp = limits.outer > limits.inner;
    k->outer2 = ramp ? limits.outer * limits.outer : k->inner2 + 1;
    k->outer = limits.outer;
    k->span = ramp ? limits.outer - limits.inner : 1;
    const int64_t key_y = k->y < kShadowFloor ? kShadowFloor : k->y;
    for (int y = 0; y < 256; ++y) {
        const int64_t yp = y < kShadowFloor ? kShadowFloor : y;
        const int64_t n = (100 - shadow) * yp + shadow * key_y, d = 100 * yp;
        k->gain[y] = int((65536 * n + d / 2) / d);
    }
    k->gain_base = float(655.36 * (100 - shadow) + 0.5);
    k->gain_slope = float(655.36 * shadow * double(key_y));
    const int y16 = lightness16(m, r, g, b);
    k->off_grey_norm = 0;
    for (int c = 0; c < 3; ++c) {
        k->off_grey[c] = 16 * colour[c] - y16;
        k->off_grey_norm += k->off_grey[c] * k->off_grey[c];
    }
}

// A key colour's amount for a pixel, in integers as docs/soft_key.md has it.
int box_amount_plain(const SoftKeyColour &k, int softness, const int p[3]) {
    int d = -255;
    for (int c = 0; c < 3; ++c) {
        const int off = (p[c] > k.colour[c] ? p[c] - k.colour[c] : k.colour[c] - p[c]) - k.diff[c];
        d = off > d ? off : d;
    }
    if (d <= 0) return 255;
    if (d >= softness) return 0;
    return (510 * (softness - d) + softness) / (2 * softness);
}

int chroma_amount_plain(const SOFT_TABLES &t, const SoftKeyColour &k, const int p[3]) {
    const MatrixCoefficients &m = t.m;
    int cb = chroma(m.cb, p[0], p[1], p[2]), cr = chroma(m.cr, p[0], p[1], p[2]);
    const int64_t gain = k.gain[lightness(m, p[0], p[1], p[2])];
    cb = int((cb * gain + 32768) >> 16);
    cr = int((cr * gain + 32768) >> 16);
    const int64_t dcb = cb - k.cb, dcr = cr - k.cr, d2 = dcb * dcb + dcr * dcr;
    if (d2 <= k.inner2) return 255;
    if (d2 >= k.outer2) return 0;
    const int64_t q = int64_t(std::sqrt(double(256 * d2))); // exact below 2^52
    return int((255 * (16 * k.outer - q) + 8 * k.span) / (16 * k.span));
}

// The loops below are these, a key colour at a time over a block, with the divisions done in
// single precision and the roots with a correction: both give the integers above exactly.

// Keeps the larger of `a` and what a pixel has, and which key gave it; the first key colour
// writes its own.
inline void keep_larger(int a, int index, int before, unsigned char *amount,
                        unsigned char *nearest) {
    const int old = *amount & before, was = *nearest & before;
    const int bigger = -int(a > old); // as a mask: a chain of choices keeps the loop scalar
    *amount = static_cast<unsigned char>((a & bigger) | (old & ~bigger));
    *nearest = static_cast<unsigned char>((index & bigger) | (was & ~bigger));
}

ORMELT_VECTOR_CLONES
void box_key_amounts(const SoftKeyColour &k, int softness, const uint32_t *in,
                     unsigned char *amount, unsigned char *nearest, int index, size_t count) {
    const int k0 = k.colour[0], k1 = k.colour[1], k2 = k.colour[2];
    const int d0 = k.diff[0], d1 = k.diff[1], d2 = k.diff[2];
    const float den = float(2 * (softness > 0 ? softness : 1));
    const int before = index == 0 ? 0 : 255; // what the pixel has from the key colours before
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = in[i];
        const int r = channel(p, 0), g = channel(p, 1), b = channel(p, 2);
        int d = (r > k0 ? r - k0 : k0 - r) - d0;
        const int dg = (g > k1 ? g - k1 : k1 - g) - d1, db = (b > k2 ? b - k2 : k2 - b) - d2;
        d = dg > d ? dg : d;
        d = db > d ? db : d;
        const int ramp = int(float(510 * (softness - d) + softness) / den);
        int a = d >= softness ? 0 : ramp;
        a = d <= 0 ? 255 : a;
        keep_larger(a, index, before, amount + i, nearest + i);
    }
}

// Calls `f` with the position of each flag set among `count` bytes, passing over eight clear ones
// at a time: flags are few.
template <class F> void each_marked(const unsigned char *flags, size_t count, F f) {
    for (size_t at = 0; at < count; at += 8) {
        const size_t n = count - at < 8 ? count - at : 8;
        uint64_t word = 0;
        std::memcpy(&word, flags + at, n);
        if (word == 0) continue;
        for (size_t i = at; i < at + n; ++i)
            if (flags[i]) f(i);
    }
}

// A key colour's amounts for a run of pixels, into `out`, without the gain table: gain(Y) + 1/2
// worked out in single precision lies within 0.1 of the exact value (docs/soft_key.md), so the
// gain is the floor of that value less a quarter or of it plus a quarter, mostly both. Where those
// two differ and give the pixel a distance that could change its amount (within the ramp, or
// across a limit), `unsure` says so and the caller takes the gain from its table. With shadow 0
// the value is 65536.5 exactly. Returns 1 if any pixel is unsure, plus 2 if any lies within the
// ramp, which ramp_run then works out.
ORMELT_VECTOR_CLONES
unsigned chroma_run(const SoftKeyColour &k, const MatrixCoefficients &m,
                    const uint32_t *__restrict in, unsigned char *__restrict out,
                    unsigned char *__restrict unsure, int *__restrict between, size_t count) {
    // Y, Cb and Cr by the differences from green, with a multiplication fewer each: Y's row sums
    // to 65536, Cb's and Cr's to 0, and Cb's blue and Cr's red are 32768 (matrix_coefficients).
    const int y0 = m.y[0], y2 = m.y[2], b0 = m.cb[0], r2 = m.cr[2];
    const int kcb = k.cb, kcr = k.cr, inner2 = k.inner2, outer2 = k.outer2;
    const float base = k.gain_base, slope = k.gain_slope;
    unsigned any = 0, ramp = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = in[i];
        const int r = channel(p, 0), g = channel(p, 1), b = channel(p, 2);
        const int rg = r - g, bg = b - g;
        const int y = g + ((y0 * rg + y2 * bg + 32768) >> 16);
        const int lit = y < kShadowFloor ? kShadowFloor : y;
        const float gain = base + slope / float(lit); // above 1/2: truncation floors
        const int lo = int(gain - 0.25f), up = int(gain + 0.25f) - lo; // up: 0 or 1
        const int cb = (b0 * rg + 32768 * bg + 32768) >> 16;
        const int cr = (32768 * rg + r2 * bg + 32768) >> 16;
        const int wb = cb * lo + 32768, wr = cr * lo + 32768;
        const int dcb = (wb >> 16) - kcb, dcr = (wr >> 16) - kcr;
        // By the other gain, each of dcb and dcr moves by at most one: its square by 2 d + 1
        // up, 1 - 2 d down.
        const int mb = ((wb + (cb & -up)) >> 16) - (wb >> 16);
        const int mr = ((wr + (cr & -up)) >> 16) - (wr >> 16);
        const int d2 = dcb * dcb + dcr * dcr;
        const int other = d2 +
                          (mb == 0  ? 0
                           : mb > 0 ? 2 * dcb + 1
                                    : 1 - 2 * dcb) +
                          (mr == 0  ? 0
                           : mr > 0 ? 2 * dcr + 1
                                    : 1 - 2 * dcr);
        // Unsure only where the other gain could give another amount.
        const unsigned either = (d2 != other) & !((d2 <= inner2) & (other <= inner2)) &
                                !((d2 >= outer2) & (other >= outer2));
        unsure[i] = static_cast<unsigned char>(either);
        any |= either;
        // Within the ramp, d2 for ramp_run; elsewhere 255 or 0, and the ramp left out.
        const bool within = (d2 > inner2) & (d2 < outer2);
        between[i] = within ? d2 : 0;
        ramp |= unsigned(within);
        out[i] = static_cast<unsigned char>(d2 <= inner2 ? 255 : 0);
    }
    return any | ramp << 1;
}

// The amounts of the pixels within a key colour's ramp, by their squared distance `between`
// (0 for the others, which keep what `out` has).
ORMELT_VECTOR_CLONES
void ramp_run(const SoftKeyColour &k, const int *__restrict between, unsigned char *__restrict out,
              size_t count) {
    const int top = 255 * 16 * k.outer + 8 * k.span;
    const float den = float(16 * k.span);
    for (size_t i = 0; i < count; ++i) {
        const int d2 = between[i];
        const int q = floor_sqrt(256 * d2); // 16 d, below 2^12
        const int ramp = int(float(top - 255 * q) / den);
        out[i] = d2 > 0 ? static_cast<unsigned char>(ramp) : out[i];
    }
}

// Keeps the larger of what a pixel has and a key colour's amount `a`, and which key gave it; the
// first key colour writes its own.
ORMELT_VECTOR_CLONES
void keep_larger_run(const unsigned char *__restrict a, int index, unsigned char *__restrict amount,
                     unsigned char *__restrict nearest, size_t count) {
    const int before = index == 0 ? 0 : 255; // what the pixel has from the key colours before
    for (size_t i = 0; i < count; ++i)
        keep_larger(a[i], index, before, amount + i, nearest + i);
}

void chroma_key_amounts(const SOFT_TABLES &t, const SoftKeyColour &k, const uint32_t *in,
                        unsigned char *amount, unsigned char *nearest, int index, size_t count) {
    constexpr size_t kRun = 256;
    unsigned char run[kRun], unsure[kRun];
    int between[kRun];
    for (size_t at = 0; at < count; at += kRun) {
        const size_t n = count - at < kRun ? count - at : kRun;
        // The first key colour's amounts are the pixels' so far, and it is their nearest.
        unsigned char *a = index == 0 ? amount + at : run;
        const unsigned found = chroma_run(k, t.m, in + at, a, unsure, between, n);
        if (found & 2) ramp_run(k, between, a, n);
        if (found & 1)
            each_marked(unsure, n, [&](size_t i) {
                const uint32_t p = in[at + i];
                const int c[3] = {channel(p, 0), channel(p, 1), channel(p, 2)};
                a[i] = static_cast<unsigned char>(chroma_amount_plain(t, k, c));
            });
        if (index == 0)
            std::memset(nearest + at, 0, n);
        else
            keep_larger_run(a, index, amount + at, nearest + at, n);
    }
}

// The cast taken out of the pixels below 255 whose nearest key colour is `index`; the others keep
// what `out` has, or, for the first key colour, take the input. Every step is worked out for
// every pixel and chosen after, so that the loop has no branches. The amount taken from each
// channel, spill/100 dot/norm V_c rounded half up, is worked out in single precision: within
// 2^-12 of the exact value (docs/soft_key.md), so its floor is exact unless the value lies that
// near an integer. There `unsure` is set and the pixel keeps what `out` has, for the caller to
// work out in integers. Returns whether any pixel is unsure.
ORMELT_VECTOR_CLONES
unsigned cast_block(const SoftKeyColour &k, const MatrixCoefficients &m, int spill,
                    const uint32_t *in, const unsigned char *amount, const unsigned char *nearest,
                    int index, uint32_t *out, unsigned char *unsure, size_t count) {
    const int v0 = k.off_grey[0], v1 = k.off_grey[1], v2 = k.off_grey[2];
    const int y0 = m.y[0], y2 = m.y[2];
    const bool cast = k.off_grey_norm > 0;
    const double per_dot = cast ? 2.0 * spill / (3200.0 * k.off_grey_norm) : 0.0;
    const float a0 = float(per_dot * v0), a1 = float(per_dot * v1), a2 = float(per_dot * v2);
    constexpr float kNear = 1.0f / 4096;
    const bool first = index == 0;
    unsigned any = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = in[i];
        const int a = amount[i];
        int f0 = channel(p, 0), f1 = channel(p, 1), f2 = channel(p, 2);
        // Y's row sums to 65536: by the differences from green, a multiplication fewer.
        const int y16 = 16 * f1 + ((y0 * (f0 - f1) + y2 * (f2 - f1) + 2048) >> 12);
        const int dot = (16 * f0 - y16) * v0 + (16 * f1 - y16) * v1 + (16 * f2 - y16) * v2;
        const float d = float(dot);
        const float x0 = d * a0 + 0.5f, x1 = d * a1 + 0.5f, x2 = d * a2 + 0.5f;
        const float t0 = std::floor(x0), t1 = std::floor(x1), t2 = std::floor(x2);
        const float e0 = x0 - t0, e1 = x1 - t1, e2 = x2 - t2;
        const bool near = (e0 < kNear) | (e0 > 1 - kNear) | (e1 < kNear) | (e1 > 1 - kNear) |
                          (e2 < kNear) | (e2 > 1 - kNear);
        const bool removed = cast & (dot > 0);
        f0 = removed ? clamp_level(f0 - int(t0)) : f0;
        f1 = removed ? clamp_level(f1 - int(t1)) : f1;
        f2 = removed ? clamp_level(f2 - int(t2)) : f2;
        const bool take = (a < 255) & (nearest[i] == index);
        const bool doubt = take & removed & near;
        const uint32_t was = out[i], kept = first ? p : was;
        out[i] = take & !doubt ? pack(f0, f1, f2, channel(p, 3)) : kept;
        unsure[i] = static_cast<unsigned char>(unsure[i] | unsigned(doubt));
        any |= unsigned(doubt);
    }
    return any;
}

constexpr unsigned kAllWhole = 1, kSomeInPart = 2, kSomeKept = 4;

// Whether any pixel below 255 has a cast of key colour `k` to take: its difference from grey
// points somewhat along the key colour's. Cheaper than the cast, so that runs of pixels without
// one (a subject away from the key's hue) are passed over; it looks at 64 pixels at a time and
// stops at the first with a cast, so that where most have one it costs little.
ORMELT_VECTOR_CLONES
bool any_cast(const SoftKeyColour &k, const MatrixCoefficients &m, const uint32_t *in,
              const unsigned char *amount, size_t count) {
    const int v0 = k.off_grey[0], v1 = k.off_grey[1], v2 = k.off_grey[2];
    const int y0 = m.y[0], y2 = m.y[2];
    if (k.off_grey_norm == 0) return false;
    for (size_t at = 0; at < count; at += 64) {
        const size_t n = count - at < 64 ? count - at : 64;
        unsigned any = 0;
        for (size_t i = at; i < at + n; ++i) {
            const uint32_t p = in[i];
            const int f0 = channel(p, 0), f1 = channel(p, 1), f2 = channel(p, 2);
            const int y16 = 16 * f1 + ((y0 * (f0 - f1) + y2 * (f2 - f1) + 2048) >> 12);
            const int dot = (16 * f0 - y16) * v0 + (16 * f1 - y16) * v1 + (16 * f2 - y16) * v2;
            any |= unsigned(dot > 0) & unsigned(amount[i] < 255);
        }
        if (any) return true;
    }
    return false;
}

// The least amount of each of `blocks` blocks of 64, and whether any is `lowest` .. 254.
ORMELT_VECTOR_CLONES
void block_ranges(const unsigned char *__restrict amount, unsigned lowest, size_t blocks,
                  unsigned char *__restrict least, unsigned char *__restrict some_part) {
    for (size_t b = 0; b < blocks; ++b) {
        unsigned char lo = 255, part = 0;
        for (size_t i = 0; i < 64; ++i) {
            const unsigned char a = amount[64 * b + i];
            lo = a < lo ? a : lo;
            part |= static_cast<unsigned char>((a >= lowest) & (a < 255));
        }
        least[b] = lo;
        some_part[b] = part;
    }
}

// Whether a block's amounts are all 255, whether any is `lowest` .. 254 (unmixed), and whether
// any is below `lowest` (the cast alone).
ORMELT_VECTOR_CLONES
unsigned amount_kinds(const unsigned char *amount, unsigned lowest, size_t count) {
    unsigned all = 255, part = 0, kept = 0;
    for (size_t i = 0; i < count; ++i) {
        all &= amount[i];
        part |= unsigned(amount[i] >= lowest) & unsigned(amount[i] < 255);
        kept |= unsigned(amount[i] < lowest);
    }
    return (all == 255 ? kAllWhole : 0) | (part ? kSomeInPart : 0) | (kept ? kSomeKept : 0);
}

} // namespace

bool soft_key_on(const SoftKey &soft) {
    return soft.distance != DISTANCE_BOX || soft.softness > 0 || soft.spill > 0;
}

void take_soft_tables(SOFT_TABLES *t, const KeySettings &s) {
    const KeySettings fields = table_fields(s);
    if (t->built && same_fields(t->built_for, fields)) return;
    t->distance = s.soft.distance;
    t->softness = s.soft.softness;
    t->m = matrix_coefficients(s.soft.matrix);
    t->keys = 0;
    set_key(&t->key[t->keys++], s.bg, s.diff, s.soft.limits[0], s.soft.shadow, t->m);
    for (int b = 0; b < kKeyBoxes - 1; ++b)
        if (s.more_boxes[b].on)
            set_key(&t->key[t->keys++], s.more_boxes[b].bg, s.more_boxes[b].diff,
                    s.soft.limits[b + 1], s.soft.shadow, t->m);
    t->built_for = fields;
    t->built = true;
}

void colour_amounts_plain(const SOFT_TABLES &t, const uint32_t *in, unsigned char *amount,
                          unsigned char *nearest, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const int p[3] = {channel(in[i], 0), channel(in[i], 1), channel(in[i], 2)};
        int best = 0, which = 0;
        for (int k = 0; k < t.keys; ++k) {
            const int a = t.distance == DISTANCE_CHROMA ? chroma_amount_plain(t, t.key[k], p)
                                                        : box_amount_plain(t.key[k], t.softness, p);
            if (a > best) {
                best = a;
                which = k;
            }
        }
        amount[i] = static_cast<unsigned char>(best);
        nearest[i] = static_cast<unsigned char>(which);
    }
}

void colour_amounts(const SOFT_TABLES &t, const uint32_t *in, unsigned char *amount,
                    unsigned char *nearest, size_t count) {
    for (int k = 0; k < t.keys; ++k) {
        if (t.distance != DISTANCE_CHROMA)
            box_key_amounts(t.key[k], t.softness, in, amount, nearest, k, count);
        else
            chroma_key_amounts(t, t.key[k], in, amount, nearest, k, count);
    }
}

void remove_spill_plain(const SOFT_TABLES &t, int spill, const unsigned char in[4], unsigned a,
                        int key, unsigned char out[4]) {
    const SoftKeyColour &k = t.key[key];
    int64_t f[3] = {in[0], in[1], in[2]};
    const int64_t taken = (int64_t(a) * spill + 50) / 100;
    if (taken > 0 && a < 255) {
        const int64_t rest = 255 - taken;
        for (int c = 0; c < 3; ++c)
            f[c] = clamp_level(
                floor_div(2 * (255 * int64_t(in[c]) - taken * k.colour[c]) + rest, 2 * rest));
    }
    const int64_t y16 = lightness16(t.m, int(f[0]), int(f[1]), int(f[2]));
    int64_t dot = 0;
    for (int c = 0; c < 3; ++c)
        dot += (16 * f[c] - y16) * k.off_grey[c];
    const int64_t norm = k.off_grey_norm;
    if (dot > 0 && norm > 0)
        for (int c = 0; c < 3; ++c)
            f[c] = clamp_level(
                f[c] - floor_div(2 * spill * dot * k.off_grey[c] + 1600 * norm, 3200 * norm));
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<unsigned char>(f[c]);
    out[3] = in[3];
}

void remove_spill(const SOFT_TABLES &t, int spill, const uint32_t *in, const unsigned char *amount,
                  const unsigned char *nearest, uint32_t *out, size_t count) {
    // Blocks keyed whole (the backdrop, most of a frame) are passed over: small ones, so that a
    // speck of dust on the backdrop costs little. Pixels keyed in part, few but for edges and
    // veils, are unmixed and worked out alone, before the loop writes over their input where
    // `out` is `in`; a block whose pixels below 255 are all unmixed needs no more. The others
    // take the cast in runs of up to kRun blocks one after the other, so that the loop's set-up
    // is paid once a run.
    constexpr size_t kBlock = 64, kRun = 16;
    const unsigned lowest = (50 + unsigned(spill) - 1) / unsigned(spill); // the least unmixed
    uint32_t unmixed[kBlock * kRun];
    uint32_t at_unmixed[kBlock * kRun];
    unsigned char unsure[kBlock * kRun];
    size_t parts = 0, run = 0, run_at = 0; // unmixed so far; blocks in the run and where it starts
    const auto flush = [&]() {
        const size_t n = run * kBlock < count - run_at ? run * kBlock : count - run_at;
        if (n > 0 && t.keys == 1 && !any_cast(t.key[0], t.m, in + run_at, amount + run_at, n)) {
            // Nothing to take: the pixels stay as they are.
            if (out != in) std::memcpy(out + run_at, in + run_at, n * sizeof(uint32_t));
        } else if (n > 0) {
            std::memset(unsure, 0, n);
            unsigned any = 0;
            for (int k = 0; k < t.keys; ++k)
                any |= cast_block(t.key[k], t.m, spill, in + run_at, amount + run_at,
                                  nearest + run_at, k, out + run_at, unsure, n);
            // Pixels left unsure still hold their input, in place or not.
            if (any)
                each_marked(unsure, n, [&](size_t i) {
                    const size_t at = run_at + i;
                    unsigned char p[4], f[4];
                    std::memcpy(p, &in[at], 4);
                    remove_spill_plain(t, spill, p, amount[at], nearest[at], f);
                    std::memcpy(&out[at], f, 4);
                });
        }
        for (size_t j = 0; j < parts; ++j)
            out[at_unmixed[j]] = unmixed[j];
        parts = run = 0;
    };
    unsigned char least[kRun], some_part[kRun]; // of each block, a stretch at a time
    for (size_t at = 0; at < count; at += kBlock) {
        const size_t block = at / kBlock % kRun, n = count - at < kBlock ? count - at : kBlock;
        if (block == 0) {
            const size_t whole = (count - at) / kBlock < kRun ? (count - at) / kBlock : kRun;
            block_ranges(amount + at, lowest, whole, least, some_part);
        }
        unsigned kinds;
        if (n == kBlock) {
            const unsigned lo = least[block];
            kinds = (lo == 255 ? kAllWhole : 0) | (lo < lowest ? kSomeKept : 0) |
                    (some_part[block] ? kSomeInPart : 0);
        } else {
            kinds = amount_kinds(amount + at, lowest, n);
        }
        const bool cast = (kinds & kSomeKept) != 0;
        // The run ends at a block without the cast, and at its length.
        if (run > 0 && (!cast || run == kRun)) flush();
        if (kinds & kAllWhole) continue;
        if (kinds & kSomeInPart) {
            // Unmixed now, before a run's loop writes over the input where `out` is `in`.
            if (parts + kBlock > kBlock * kRun) flush();
            for (size_t i = at; i < at + n; ++i)
                if (amount[i] >= lowest && amount[i] < 255) {
                    unsigned char p[4], f[4];
                    std::memcpy(p, &in[i], 4);
                    remove_spill_plain(t, spill, p, amount[i], nearest[i], f);
                    std::memcpy(&unmixed[parts], f, 4);
                    at_unmixed[parts++] = uint32_t(i);
                }
        }
        if (cast) {
            if (run == 0) run_at = at;
            ++run;
        }
    }
    flush();
}
