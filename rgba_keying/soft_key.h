// The soft key: a key amount for each pixel from its colour alone (box or chroma distance to the
// key colours), and spill removal. docs/soft_key.md gives the arithmetic exactly; this is it.
//
// The keyer builds SOFT_TABLES from the settings (again only when they change), then runs the
// pixels of a frame through colour_amounts, and after the region pass and the matte, those it
// keeps or keys in part through remove_spill. Both work a key colour at a time over many pixels
// in loops the compiler vectorises (floating point where it gives the integer results exactly,
// docs/soft_key.md says why); the `_plain` functions are the same arithmetic in integers, pixel
// by pixel, for the tests to hold them to. Tables are read only while keying: an instance holds
// its own.
#ifndef ORMELT_RGBA_KEYING_SOFT_KEY_H
#define ORMELT_RGBA_KEYING_SOFT_KEY_H

#include <cstddef>
#include <cstdint>

#include "rgba_keying/colour_matrix.h"
#include "rgba_keying/key_settings.h"

// Whether the settings ask for anything beyond the hard key; without it the keyer takes the hard
// path, which the soft one would match byte for byte, only slower.
bool soft_key_on(const SoftKey &soft);

constexpr int kShadowFloor = 16; // lightness below which shadow scaling counts as this

// One key colour that is on, in the units the loops work in.
struct SoftKeyColour {
    int colour[3];
    int diff[3];
    int y, cb, cr;      // its lightness and chroma
    int inner2, outer2; // chroma limits squared; outer2 is inner2 + 1 for a hard edge
    int outer, span;    // the ramp's: outer limit, and outer - inner (1 for a hard edge)
    int gain[256];      // shadow: chroma gain for each lightness, in 1/65536
    float gain_base;    // gain(Y) + 1/2 is gain_base + gain_slope / max(Y, 16), in 1/65536
    float gain_slope;
    int off_grey[3];   // spill: the colour's difference from its grey, in 1/16 levels
    int off_grey_norm; // its squared length
};

// What the amounts and spill removal read, made once for a set of settings.
struct SOFT_TABLES {
    KeySettings built_for; // only the fields the tables depend on; the rest zero
    bool built;
    KeyDistance distance;
    int softness;
    MatrixCoefficients m;
    int keys; // key colours that are on: the first, then those switched on
    SoftKeyColour key[kKeyBoxes];
};

// Builds the tables for `settings` unless they are built for them already.
void take_soft_tables(SOFT_TABLES *tables, const KeySettings &settings);

// The colour amounts (0 kept .. 255 fully key) of `count` RGBA pixels, and into `nearest` the key
// colour (0 .. keys - 1) whose amount is largest, the first among equals.
void colour_amounts(const SOFT_TABLES &tables, const uint32_t *in, unsigned char *amount,
                    unsigned char *nearest, size_t count);
void colour_amounts_plain(const SOFT_TABLES &tables, const uint32_t *in, unsigned char *amount,
                          unsigned char *nearest, size_t count);

// Spill removal with strength `spill` (1..100) for the pixels whose final amount is below 255:
// the backdrop unmixed from those keyed in part, then the key colour's cast taken out, each by the
// key colour `nearest` names. Writes those pixels into `out` (which
// may be `in`), alpha as it came; other pixels of `out` may be written with anything.
void remove_spill(const SOFT_TABLES &tables, int spill, const uint32_t *in,
                  const unsigned char *amount, const unsigned char *nearest, uint32_t *out,
                  size_t count);
// One pixel of it; `out` is written whatever the amount.
void remove_spill_plain(const SOFT_TABLES &tables, int spill, const unsigned char in[4],
                        unsigned amount, int key, unsigned char out[4]);

#endif
