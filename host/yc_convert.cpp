#include "host/yc_convert.h"

#include "keying/vector_clones.h"

namespace {

// Coefficients in 16-bit fixed point. Forward: YC units per 8-bit level, i.e. the BT.601 weights
// scaled by 4096 / 255 for y and by 2048 / (255 * (1 - weight)) for the colour differences.
constexpr int kShift = 16;
constexpr int kHalf = 1 << (kShift - 1);
constexpr int kYR = 314754, kYG = 617928, kYB = 120006;
constexpr int kCbR = -177626, kCbG = -348718, kCbB = 526344;
constexpr int kCrR = 526344, kCrG = -440747, kCrB = -85597;
// Inverse: 8-bit levels per YC unit.
constexpr int kLevelPerY = 4080; // 255 / 4096, exact
constexpr int kRPerCr = 5720, kBPerCb = 7230;
constexpr int kGPerCb = -1404, kGPerCr = -2914;

unsigned char clamp_level(int fixed) {
    const int level = (fixed + kHalf) >> kShift;
    return static_cast<unsigned char>(level < 0 ? 0 : level > 255 ? 255 : level);
}

short round_fixed(int fixed) {
    return static_cast<short>((fixed + kHalf) >> kShift);
}

} // namespace

// Both loops are branch-free, so that the compiler turns them into vector code.
ORMELT_VECTOR_CLONES
BOOL yc2rgb(PIXEL *out, const PIXEL_YC *in, int count) {
    for (int i = 0; i < count; ++i) {
        const int luma = in[i].y * kLevelPerY;
        const int cb = in[i].cb, cr = in[i].cr;
        out[i].r = clamp_level(luma + cr * kRPerCr);
        out[i].g = clamp_level(luma + cb * kGPerCb + cr * kGPerCr);
        out[i].b = clamp_level(luma + cb * kBPerCb);
    }
    return TRUE;
}

ORMELT_VECTOR_CLONES
BOOL rgb2yc(PIXEL_YC *out, const PIXEL *in, int count) {
    for (int i = 0; i < count; ++i) {
        const int r = in[i].r, g = in[i].g, b = in[i].b;
        out[i].y = round_fixed(r * kYR + g * kYG + b * kYB);
        out[i].cb = round_fixed(r * kCbR + g * kCbG + b * kCbB);
        out[i].cr = round_fixed(r * kCrR + g * kCrG + b * kCrB);
    }
    return TRUE;
}
