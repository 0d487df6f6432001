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

// The same for a row of w pixels of 4 bytes in the byte order red, green, blue, alpha (alpha
// ignored) and `count` boxes (1 to 4), a pixel in any of them matching; also writes LABEL_MATCH
// or LABEL_CLEAR for each pixel into `labels`, as classify_rgba_row_any does. Where the processor
// has AVX-512 (BW), 16 pixels are tested against each box at a time and neither the labels nor
// the pixels are read back; elsewhere the labels are classified and packed. Pixels past w are not
// read, labels past w not written.
void classify_rgba_match_bits(const unsigned char *src, signed char *labels, int w,
                              const COLOUR_BOX *boxes, int count, uint64_t *bits);

// From a row of w labels, the pixels of LABEL_KEYED as amounts, 255 for them and 0 for the others,
// and as bits, 64 to a word as above (match_words(w) words, bits beyond w clear). With AVX-512
// (BW) 64 labels a step; elsewhere 16 with SSE2, or one by one.
void keyed_amounts_and_bits(const signed char *labels, int w, unsigned char *amount,
                            uint64_t *bits);

#endif
