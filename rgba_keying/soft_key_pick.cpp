#include "rgba_keying/soft_key_pick.h"

#include "rgba_keying/colour_matrix.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The largest distance between two chromas: the diagonal of a 256-level square, rounded up.
constexpr int kMostDistance = 363;

// The smallest whole d with d * d >= n.
int ceil_sqrt(int n) {
    int d = int(std::sqrt(double(n)));
    while (d * d < n)
        ++d;
    while (d > 0 && (d - 1) * (d - 1) >= n)
        --d;
    return d;
}

int median_of(const uint32_t (&counts)[256], uint32_t n) {
    const uint32_t rank = (n + 1) / 2; // ceil(50 n / 100): the lower middle of an even count
    uint32_t seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += counts[v];
        if (seen >= rank) return v;
    }
    return 255;
}

int at_most(int value, int most) {
    return value < most ? value : most;
}

} // namespace

void chroma_levels(KeyMatrix matrix, int r, int g, int b, int *cb, int *cr) {
    const MatrixCoefficients m = matrix_coefficients(matrix);
    *cb = matrix_row(m.cb, r, g, b);
    *cr = matrix_row(m.cr, r, g, b);
}

bool soft_key_pick(const PixelBox *box, KeyMatrix matrix, SoftKeyPick *pick) {
    if (box == nullptr || pick == nullptr || box->first == nullptr || box->w <= 0 || box->h <= 0)
        return false;
    // A frame has at most 2^25 pixels in every host, so counts fit 32 bits.
    static_assert(sizeof(uint32_t) <= sizeof(size_t), "pixel counts");
    const uint32_t n = uint32_t(box->w) * uint32_t(box->h);
    uint32_t channel[3][256];
    std::memset(channel, 0, sizeof channel);
    const int offsets[3] = {box->red, 1, box->blue};
    for (int y = 0; y < box->h; ++y) {
        const unsigned char *p = box->first + size_t(y) * box->row_bytes;
        for (int x = 0; x < box->w; ++x, p += box->pixel_bytes)
            for (int c = 0; c < 3; ++c)
                ++channel[c][p[offsets[c]]];
    }
    SoftKeyPick found{};
    for (int c = 0; c < 3; ++c)
        found.colour[c] = static_cast<unsigned char>(median_of(channel[c], n));
    int key_cb = 0, key_cr = 0;
    chroma_levels(matrix, found.colour[0], found.colour[1], found.colour[2], &key_cb, &key_cr);

    // Each pixel's distance to the key colour, whole levels rounded up: a limit at the percentile
    // then takes every pixel counted below it.
    uint32_t distances[kMostDistance + 1];
    std::memset(distances, 0, sizeof distances);
    for (int y = 0; y < box->h; ++y) {
        const unsigned char *p = box->first + size_t(y) * box->row_bytes;
        for (int x = 0; x < box->w; ++x, p += box->pixel_bytes) {
            int cb = 0, cr = 0;
            chroma_levels(matrix, p[box->red], p[1], p[box->blue], &cb, &cr);
            const int dcb = cb - key_cb, dcr = cr - key_cr;
            ++distances[ceil_sqrt(dcb * dcb + dcr * dcr)];
        }
    }
    const uint32_t rank = uint32_t((uint64_t(n) * 99 + 99) / 100);
    uint32_t seen = 0;
    int inner = kMostDistance;
    for (int d = 0; d <= kMostDistance; ++d) {
        seen += distances[d];
        if (seen >= rank) {
            inner = d;
            break;
        }
    }
    inner += kPickSlack;
    const int margin = inner / 2 > kPickMargin ? inner / 2 : kPickMargin;
    found.limits.inner = at_most(inner, kMostChroma);
    found.limits.outer = at_most(inner + margin, kMostChroma);
    found.shadow = kPickShadow;
    found.spill = kPickSpill;
    *pick = found;
    return true;
}

void apply_soft_key_pick(const SoftKeyPick *pick, KeySettings *settings) {
    std::memcpy(settings->bg, pick->colour, 3);
    settings->soft.distance = DISTANCE_CHROMA;
    settings->soft.limits[0] = pick->limits;
    settings->soft.shadow = pick->shadow;
    settings->soft.spill = pick->spill;
}
