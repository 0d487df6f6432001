// The soft key: a key amount for each pixel from its colour alone (box or chroma distance to the
// key colours), and spill removal. docs/soft_key.md gives the arithmetic exactly; this is it.
//
// The keyer builds SOFT_TABLES from the settings (again only when they change), then runs the
// rows of a frame through colour_amounts, and after the region pass and the matte, the pixels it
// keeps or keys in part through remove_spill. Tables are read only while keying: an instance
// holds its own.
#ifndef ORMELT_RGBA_KEYING_SOFT_KEY_H
#define ORMELT_RGBA_KEYING_SOFT_KEY_H

#include <cstddef>
#include <cstdint>

#include "rgba_keying/key_settings.h"

// Whether the settings ask for anything beyond the hard key; without it the keyer takes the hard
// path, which the soft one would match byte for byte, only slower.
bool soft_key_on(const SoftKey &soft);

// Integer coefficients of a matrix, full range, in units of 1/65536: lightness Y, and the colour
// differences Cb and Cr (each row of Cb and Cr sums to 0, of Y to 65536).
struct MatrixCoefficients {
    int y[3];
    int cb[3];
    int cr[3];
};
MatrixCoefficients matrix_coefficients(KeyMatrix matrix);

constexpr int kShadowFloor = 16; // lightness below which shadow scaling counts as this

// What the amounts and spill removal read, made once for a set of settings.
struct SOFT_TABLES {
    KeySettings built_for; // only the fields the tables depend on; the rest zero
    bool built;
    int keys; // key colours that are on: the first, then those switched on
    unsigned char colour[kKeyBoxes][3];
    // Box distance: the amount of each channel alone for each value; a pixel's amount for a key
    // colour is the least of its three.
    unsigned char box[kKeyBoxes][3][256];
    // Chroma distance: the key's Y, Cb, Cr; and its amount for each squared distance below the
    // outer limit squared (`reach`), 0 from there.
    int key_y[kKeyBoxes], key_cb[kKeyBoxes], key_cr[kKeyBoxes];
    int reach[kKeyBoxes];
    unsigned char *by_square[kKeyBoxes]; // reach entries each
    // Shadow: a pixel's chroma scaled for lightness Y and |chroma| c at [Y][c], c 0..128; read
    // only when `scaling` (shadow above 0).
    int16_t *scaled[kKeyBoxes];
    bool scaling;
    MatrixCoefficients m;
    // Spill: each key colour off grey, in 1/256 levels, and its squared length.
    int off_grey[kKeyBoxes][3];
    int64_t off_grey_norm[kKeyBoxes];
};

// Builds the tables for `settings` unless they are built for them already. False, with the
// tables empty, when memory cannot be had.
bool take_soft_tables(SOFT_TABLES *tables, const KeySettings &settings);
void release_soft_tables(SOFT_TABLES *tables);

// The colour amounts (0 kept .. 255 fully key) of `count` RGBA pixels; where `nearest` is not
// null, also the key colour (0 .. keys - 1) whose amount is largest, the first among equals.
void colour_amounts(const SOFT_TABLES &tables, const KeySettings &settings, const uint32_t *in,
                    unsigned char *amount, unsigned char *nearest, size_t count);

// Spill removal with strength `spill` (0..100) for the pixels whose final amount is below 255:
// the backdrop unmixed from those keyed in part (by the key colour `nearest` names, or the first
// where it is null), then the key colour's cast taken out. Writes those pixels into `out` (which
// may be `in`); others are not written.
void remove_spill(const SOFT_TABLES &tables, int spill, const uint32_t *in,
                  const unsigned char *amount, const unsigned char *nearest, uint32_t *out,
                  size_t count);

// One pixel of it, for the tests' tables.
void remove_spill_pixel(const SOFT_TABLES &tables, int spill, const unsigned char in[4],
                        unsigned amount, int key, unsigned char out[4]);

#endif
