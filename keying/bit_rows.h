// Rows of bits, a bit a pixel, 64 to a word: the match bits of the region pass and K's bits in the
// matte are laid out alike, so that one can take over the other's rows.
#ifndef ORMELT_KEYING_BIT_ROWS_H
#define ORMELT_KEYING_BIT_ROWS_H

#include <cstddef>

// Words in a row of w pixels.
inline size_t match_words(int w) {
    return (size_t(w) + 63) / 64;
}

#endif
