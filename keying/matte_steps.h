// The steps of the matte (matte.h), each over a whole frame of key amounts in rows of w.
#ifndef ORMELT_KEYING_MATTE_STEPS_H
#define ORMELT_KEYING_MATTE_STEPS_H

#include <cstdint>

#include "keying/matte.h"

// The amount a pixel has while it is in K.
constexpr unsigned char MATTE_KEYED = 255;

// `keyed`, where a step takes it, is K as bits beside the amounts (refine_matte_with_bits).

// Components of the pixels not in K (amount other than MATTE_KEYED), `connectivity` 4 or 8,
// that hold fewer than `minimum_island` pixels get MATTE_KEYED, their bits in `keyed` set, and 1
// in `absorbed` where that is not null (0 for every other pixel).
void absorb_islands(unsigned char *amount, uint64_t *keyed, unsigned char *absorbed, int w, int h,
                    int minimum_island, int connectivity, MATTE_STORAGE *storage);

// The edge offset r (not 0): pixels outside K within r of it join K when r > 0; pixels of K
// within -r of a pixel outside it leave K when r < 0.
void offset_edge(unsigned char *amount, int w, int h, int r, MATTE_METRIC metric,
                 MATTE_STORAGE *storage);

// The feather f > 0: each pixel's amount from its signed distance to the edge of K.
void feather_edge(unsigned char *amount, int w, int h, int f, MATTE_METRIC metric,
                  MATTE_STORAGE *storage);

// The edge offset r, then the feather f (either may be 0), as the two calls above would do them,
// but in one pass over the amounts, from K's bits, where both reaches are short.
void offset_and_feather_edge(unsigned char *amount, const uint64_t *keyed, int w, int h, int r,
                             int f, MATTE_METRIC metric, MATTE_STORAGE *storage);

#endif
