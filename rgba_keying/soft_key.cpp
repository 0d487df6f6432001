#include "rgba_keying/soft_key.h"

#include <cmath>
#include <cstring>
#include <new>

#include "keying/vector_clones.h"

namespace {

constexpr int kLargestReach = kMostChroma * kMostChroma + 1; // squared distances a table holds
constexpr int kChromaValues = 129;                           // |Cb| and |Cr| are at most 128

// Floor of a / b for b > 0, whatever a's sign.
inline int64_t floor_div(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

inline int clamp_level(int64_t v) {
    return v < 0 ? 0 : v > 255 ? 255 : int(v);
}

// floor(sqrt(n)) for n >= 0, exact: a double's square root of an integer below 2^52 is.
inline int64_t floor_sqrt(int64_t n) {
    return int64_t(std::sqrt(double(n)));
}

// The key colours that are on, in order: the first, then the further ones switched on, with the
// index of their chroma limits.
int keys_on(const KeySettings &s, const unsigned char *colour[kKeyBoxes],
            const unsigned char *diff[kKeyBoxes], int limit[kKeyBoxes]) {
    int count = 0;
    colour[count] = s.bg;
    diff[count] = s.diff;
    limit[count++] = 0;
    for (int b = 0; b < kKeyBoxes - 1; ++b)
        if (s.more_boxes[b].on) {
            colour[count] = s.more_boxes[b].bg;
            diff[count] = s.more_boxes[b].diff;
            limit[count++] = b + 1;
        }
    return count;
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
    t.soft.distance = s.soft.distance;
    t.soft.softness = s.soft.softness;
    for (int b = 0; b < kKeyBoxes; ++b)
        t.soft.limits[b] = s.soft.limits[b];
    t.soft.shadow = s.soft.shadow;
    t.soft.matrix = s.soft.matrix;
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

// Box distance: a channel's amount when it lies d levels beyond its tolerance.
unsigned char box_ramp(int d, int softness) {
    if (d <= 0) return 255;
    if (d >= softness) return 0;
    return static_cast<unsigned char>((510 * (softness - d) + softness) / (2 * softness));
}

// Chroma distance: the amount at squared distance d2, below the outer limit squared.
unsigned char chroma_ramp(int64_t d2, int inner, int outer) {
    if (d2 <= int64_t(inner) * inner) return 255;
    const int64_t q = floor_sqrt(256 * d2); // 16 d, floored
    const int64_t span = outer - inner;
    return static_cast<unsigned char>((255 * (16 * outer - q) + 8 * span) / (16 * span));
}

inline int lightness(const MatrixCoefficients &m, int r, int g, int b) {
    return (m.y[0] * r + m.y[1] * g + m.y[2] * b + 32768) >> 16;
}

inline int chroma(const int row[3], int r, int g, int b) {
    return (row[0] * r + row[1] * g + row[2] * b + 32768) >> 16;
}

// A chroma c scaled for a pixel of lightness y toward the key's lightness, by `shadow` percent.
int scaled_chroma(int c, int y, int key_y, int shadow) {
    const int64_t yp = y < kShadowFloor ? kShadowFloor : y;
    const int64_t yk = key_y < kShadowFloor ? kShadowFloor : key_y;
    const int64_t n = (100 - shadow) * yp + shadow * yk, d = 100 * yp;
    const int64_t magnitude = (2 * int64_t(c < 0 ? -c : c) * n + d) / (2 * d);
    return int(c < 0 ? -magnitude : magnitude);
}

void free_tables(SOFT_TABLES *t) {
    for (int k = 0; k < kKeyBoxes; ++k) {
        delete[] t->by_square[k];
        delete[] t->scaled[k];
        t->by_square[k] = nullptr;
        t->scaled[k] = nullptr;
    }
    t->built = false;
}

ORMELT_VECTOR_CLONES
void box_amounts(const SOFT_TABLES &t, const unsigned char *in, unsigned char *amount,
                 unsigned char *nearest, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned char *p = in + 4 * i;
        unsigned best = 0, which = 0;
        for (int k = 0; k < t.keys; ++k) {
            unsigned a = t.box[k][0][p[0]];
            a = t.box[k][1][p[1]] < a ? t.box[k][1][p[1]] : a;
            a = t.box[k][2][p[2]] < a ? t.box[k][2][p[2]] : a;
            which = a > best ? unsigned(k) : which;
            best = a > best ? a : best;
        }
        amount[i] = static_cast<unsigned char>(best);
        if (nearest) nearest[i] = static_cast<unsigned char>(which);
    }
}

ORMELT_VECTOR_CLONES
void chroma_amounts(const SOFT_TABLES &t, const unsigned char *in, unsigned char *amount,
                    unsigned char *nearest, size_t count) {
    const MatrixCoefficients m = t.m;
    for (size_t i = 0; i < count; ++i) {
        const int r = in[4 * i], g = in[4 * i + 1], b = in[4 * i + 2];
        const int y = lightness(m, r, g, b);
        const int cb = chroma(m.cb, r, g, b), cr = chroma(m.cr, r, g, b);
        unsigned best = 0, which = 0;
        for (int k = 0; k < t.keys; ++k) {
            int scb = cb, scr = cr;
            if (t.scaling) {
                const int16_t *row = t.scaled[k] + y * kChromaValues;
                scb = cb < 0 ? -row[-cb] : row[cb];
                scr = cr < 0 ? -row[-cr] : row[cr];
            }
            const int dcb = scb - t.key_cb[k], dcr = scr - t.key_cr[k];
            const int d2 = dcb * dcb + dcr * dcr;
            const unsigned a = d2 < t.reach[k] ? t.by_square[k][d2] : 0;
            which = a > best ? unsigned(k) : which;
            best = a > best ? a : best;
        }
        amount[i] = static_cast<unsigned char>(best);
        if (nearest) nearest[i] = static_cast<unsigned char>(which);
    }
}

} // namespace

bool soft_key_on(const SoftKey &soft) {
    return soft.distance != DISTANCE_BOX || soft.softness > 0 || soft.spill > 0;
}

MatrixCoefficients matrix_coefficients(KeyMatrix matrix) {
    // Y's red and blue, and Cb's red and Cr's green, rounded from the matrix's Kr and Kb; the
    // others make the rows' sums exact, so that greys have no chroma.
    if (matrix == MATRIX_BT601)
        return MatrixCoefficients{
            {19595, 38470, 7471}, {-11058, -21710, 32768}, {32768, -27439, -5329}};
    return MatrixCoefficients{{13933, 46871, 4732}, {-7509, -25259, 32768}, {32768, -29763, -3005}};
}

bool take_soft_tables(SOFT_TABLES *t, const KeySettings &s) {
    const KeySettings fields = table_fields(s);
    if (t->built && same_fields(t->built_for, fields)) return true;
    t->built = false;
    for (int k = 0; k < kKeyBoxes; ++k) {
        if (t->by_square[k] == nullptr)
            t->by_square[k] = new (std::nothrow) unsigned char[kLargestReach];
        if (t->scaled[k] == nullptr) t->scaled[k] = new (std::nothrow) int16_t[256 * kChromaValues];
        if (t->by_square[k] == nullptr || t->scaled[k] == nullptr) {
            free_tables(t);
            return false;
        }
    }
    const unsigned char *colour[kKeyBoxes], *diff[kKeyBoxes];
    int limit[kKeyBoxes];
    t->keys = keys_on(s, colour, diff, limit);
    t->m = matrix_coefficients(s.soft.matrix);
    const MatrixCoefficients &m = t->m;
    for (int k = 0; k < t->keys; ++k) {
        std::memcpy(t->colour[k], colour[k], 3);
        const int r = colour[k][0], g = colour[k][1], b = colour[k][2];
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v)
                t->box[k][c][v] =
                    box_ramp((v > colour[k][c] ? v - colour[k][c] : colour[k][c] - v) - diff[k][c],
                             s.soft.softness);
        t->key_y[k] = lightness(m, r, g, b);
        t->key_cb[k] = chroma(m.cb, r, g, b);
        t->key_cr[k] = chroma(m.cr, r, g, b);
        const ChromaLimits l = s.soft.limits[limit[k]];
        t->reach[k] = l.outer > l.inner ? l.outer * l.outer : l.inner * l.inner + 1;
        for (int d2 = 0; d2 < t->reach[k]; ++d2)
            t->by_square[k][d2] = l.outer > l.inner ? chroma_ramp(d2, l.inner, l.outer)
                                                    : static_cast<unsigned char>(255);
        for (int y = 0; y < 256; ++y)
            for (int c = 0; c < kChromaValues; ++c)
                t->scaled[k][y * kChromaValues + c] =
                    static_cast<int16_t>(scaled_chroma(c, y, t->key_y[k], s.soft.shadow));
        const int key_y8 = (m.y[0] * r + m.y[1] * g + m.y[2] * b + 128) >> 8;
        t->off_grey_norm[k] = 0;
        for (int c = 0; c < 3; ++c) {
            t->off_grey[k][c] = 256 * colour[k][c] - key_y8;
            t->off_grey_norm[k] += int64_t(t->off_grey[k][c]) * t->off_grey[k][c];
        }
    }
    t->scaling = s.soft.shadow > 0;
    t->built_for = fields;
    t->built = true;
    return true;
}

void release_soft_tables(SOFT_TABLES *t) {
    free_tables(t);
}

void colour_amounts(const SOFT_TABLES &t, const KeySettings &s, const uint32_t *in,
                    unsigned char *amount, unsigned char *nearest, size_t count) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(in);
    if (s.soft.distance == DISTANCE_CHROMA)
        chroma_amounts(t, bytes, amount, nearest, count);
    else
        box_amounts(t, bytes, amount, nearest, count);
}

void remove_spill_pixel(const SOFT_TABLES &t, int spill, const unsigned char in[4], unsigned a,
                        int key, unsigned char out[4]) {
    int f[3] = {in[0], in[1], in[2]};
    // The backdrop unmixed: the pixel as (1 - A/255) F + (A/255) K, A taken by the strength.
    const int64_t taken = (int64_t(a) * spill + 50) / 100;
    if (taken > 0 && a < 255) {
        const int64_t rest = 255 - taken;
        for (int c = 0; c < 3; ++c)
            f[c] = clamp_level(
                floor_div(2 * (255 * int64_t(in[c]) - taken * t.colour[key][c]) + rest, 2 * rest));
    }
    // The cast: the part of the colour's difference from its grey that points the key's way.
    const MatrixCoefficients &m = t.m;
    const int y8 = (m.y[0] * f[0] + m.y[1] * f[1] + m.y[2] * f[2] + 128) >> 8;
    const int *k = t.off_grey[key];
    int64_t dot = 0;
    for (int c = 0; c < 3; ++c)
        dot += int64_t(256 * f[c] - y8) * k[c];
    const int64_t norm = t.off_grey_norm[key];
    if (dot > 0 && norm > 0) {
        const int64_t part = (int64_t(spill) * dot * 65536) / (100 * norm);
        for (int c = 0; c < 3; ++c)
            f[c] = clamp_level(f[c] - ((part * k[c] + (int64_t(1) << 23)) >> 24));
    }
    out[0] = static_cast<unsigned char>(f[0]);
    out[1] = static_cast<unsigned char>(f[1]);
    out[2] = static_cast<unsigned char>(f[2]);
    out[3] = in[3];
}

void remove_spill(const SOFT_TABLES &t, int spill, const uint32_t *in, const unsigned char *amount,
                  const unsigned char *nearest, uint32_t *out, size_t count) {
    const auto *from = reinterpret_cast<const unsigned char *>(in);
    auto *to = reinterpret_cast<unsigned char *>(out);
    for (size_t i = 0; i < count; ++i)
        if (amount[i] < 255)
            remove_spill_pixel(t, spill, from + 4 * i, amount[i], nearest ? nearest[i] : 0,
                               to + 4 * i);
}
