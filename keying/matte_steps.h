// The steps of the matte (matte.h), each over a whole frame of key amounts in rows of w.
#ifndef ORMELT_KEYING_MATTE_STEPS_H
#define ORMELT_KEYING_MATTE_STEPS_H

#include <cstdint>

#include "keying/matte.h"

// The amount a pixel has while it is in K.
constexpr unsigned char MATTE_KEYED = 255;

// Components of the pixels not in K (amount other than MATTE_KEYED), `connectivity` 4 or 8,
// that hold fewer than `minimum_island` pixels get MATTE_KEYED, and 1 in `absorbed` where that is
// not null (0 for every other pixel).
void absorb_islands(unsigned char *amount, unsigned char *absorbed, int w, int h,
                    int minimum_island, int connectivity, MATTE_STORAGE *storage);

// For each pixel, its distance in `metric` to the nearest source pixel, at most `cap` (cap at
// most 65534): the sources are the pixels in K when `from_keyed`, the others otherwise. Pixels
// outside the frame are never sources; without any source every distance is `cap`.
void distance_transform(const unsigned char *amount, bool from_keyed, int w, int h,
                        MATTE_METRIC metric, uint16_t cap, uint16_t *distance);

#endif
