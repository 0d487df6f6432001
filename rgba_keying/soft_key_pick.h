// One drag keys it all: the soft key that a box dragged over the backdrop sets, for every host that
// offers an area pick on the RGBA keyer (the stand-in editor's run and preview, OBS).
//
// The key colour is the box's median in each channel. Every pixel's chroma (Cb, Cr of the
// full-range YCbCr matrix named) is measured against the key colour's, Euclidean, rounded up to a
// whole chroma level; the inner limit is the 99th percentile of those distances, nearest-rank (of
// n distances in ascending order, the one at rank ceil(99 n / 100)), so that the key takes at
// least 99% of the box's pixels fully, jointly in both chroma channels, while stray pixels (under
// 1%) do not widen it; kPickSlack levels more take the backdrop's light beyond the box. The outer
// limit lies half the inner limit beyond it, and never less than kPickMargin levels, so the key
// fades over a band that grows with the backdrop's own noise. Slack and margin are the best pair
// on the quality benchmark's training clips (bench/quality/), for H.264 4:2:0 as well as 4:2:2.
// Shadow and spill removal take the fixed values below. A one-pixel box keys that pixel's colour
// with an inner limit of kPickSlack.
//
// Plain code over a histogram of distances: one pass over the box, no allocation, no sorting.
#ifndef ORMELT_RGBA_KEYING_SOFT_KEY_PICK_H
#define ORMELT_RGBA_KEYING_SOFT_KEY_PICK_H

#include <cstddef>

#include "rgba_keying/key_settings.h"

constexpr int kPickSlack = 4;   // chroma levels added to the box's 99th percentile
constexpr int kPickMargin = 56; // chroma levels, the least fade beyond the inner limit
constexpr int kPickShadow = 50; // the backdrop's shade in a fold still keys half way down
constexpr int kPickSpill = 60;  // most of the backdrop's cast taken out of the subject's edges

// The pixels of a box: `w` x `h` pixels from `first`, `pixel_bytes` apart in a row and rows
// `row_bytes` apart, with red at byte `red` of a pixel, green at 1 and blue at `blue` (0 and 2
// for RGB and RGBA, 2 and 0 for BGR).
struct PixelBox {
    const unsigned char *first;
    size_t pixel_bytes;
    size_t row_bytes;
    int w;
    int h;
    int red;
    int blue;
};

// What a box sets: the first key colour, its chroma limits, the shadow and the spill removal,
// with the chroma distance.
struct SoftKeyPick {
    unsigned char colour[3]; // red, green, blue
    ChromaLimits limits;
    int shadow;
    int spill;
};

// A pixel's chroma in the full-range matrix named, in levels: Cb and Cr from -128 to 128.
void chroma_levels(KeyMatrix matrix, int r, int g, int b, int *cb, int *cr);

// The key a box sets. False, with `pick` untouched, for an empty box or a null pointer.
bool soft_key_pick(const PixelBox *box, KeyMatrix matrix, SoftKeyPick *pick);

// The first key colour of `settings` set to `pick`: the colour, the chroma distance, its limits,
// the shadow and the spill removal. Everything else stays.
void apply_soft_key_pick(const SoftKeyPick *pick, KeySettings *settings);

#endif
