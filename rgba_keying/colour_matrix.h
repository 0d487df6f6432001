// The YCbCr matrices the soft key measures chroma in, as integers (docs/soft_key.md): one
// definition for the keyer and for every host's area pick, so that a pick's limits are in the
// chroma the keyer measures.
#ifndef ORMELT_RGBA_KEYING_COLOUR_MATRIX_H
#define ORMELT_RGBA_KEYING_COLOUR_MATRIX_H

#include "rgba_keying/key_settings.h"

// Integer coefficients of a matrix, full range, in units of 1/65536: lightness Y, and the colour
// differences Cb and Cr (each row of Cb and Cr sums to 0, of Y to 65536).
struct MatrixCoefficients {
    int y[3];
    int cb[3];
    int cr[3];
};

// Y's red and blue, and Cb's red and Cr's green, rounded from the matrix's Kr and Kb; the others
// make the rows' sums exact, so that greys have no chroma.
inline MatrixCoefficients matrix_coefficients(KeyMatrix matrix) {
    if (matrix == MATRIX_BT601)
        return MatrixCoefficients{
            {19595, 38470, 7471}, {-11058, -21710, 32768}, {32768, -27439, -5329}};
    return MatrixCoefficients{{13933, 46871, 4732}, {-7509, -25259, 32768}, {32768, -29763, -3005}};
}

// A row applied to a pixel, rounded half up to a whole level: (row . rgb + 2^15) >> 16, the shift
// a floor division as on every compiler this builds with.
inline int matrix_row(const int row[3], int r, int g, int b) {
    return (row[0] * r + row[1] * g + row[2] * b + 32768) >> 16;
}

#endif
