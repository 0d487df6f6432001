// A row of pixels straight into match bits: which pixels lie in the colour box, 64 to a word, as
// classify_row followed by pack_match_bits gives them.
#ifndef ORMELT_KEYING_MATCH_BITS_H
#define ORMELT_KEYING_MATCH_BITS_H

#include <cstdint>

#include "interface/filter.h"
#include "keying/pixel_classify.h"

// Bit i of word j is set when pixel 64 j + i of the w pixels of `src` lies in `box`; bits beyond w
// are clear; match_words(w) words are written. Where the processor has AVX-512 (BW) and BMI2 the
// pixels are tested 64 at a time in place; elsewhere they are classified into `labels` (w bytes of
// scratch) and packed from there. Pixels past w are not read.
void classify_match_bits(const PIXEL *src, signed char *labels, int w, const COLOUR_BOX *box,
                         uint64_t *bits);

#endif
