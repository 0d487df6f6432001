// Colour classification of one row: which pixels lie in the box around the background colour.
#ifndef ORMELT_KEYING_PIXEL_CLASSIFY_H
#define ORMELT_KEYING_PIXEL_CLASSIFY_H

#include "interface/filter.h"

// The box per channel as an offset and a span: a value v matches when (v - low) mod 256 <= span,
// which for bounds clipped to 0..255 is exactly low <= v <= low + span.
struct COLOUR_BOX {
    unsigned char low_r, low_g, low_b;
    unsigned char span_r, span_g, span_b;
};

struct ENGINE_STATE;

// The box around a background colour with a colour difference width per channel. Bounds are
// inclusive; one beyond 0..255 lets every value on that side match.
COLOUR_BOX colour_box(unsigned char bg_r, unsigned char bg_g, unsigned char bg_b,
                      unsigned char diff_r, unsigned char diff_g, unsigned char diff_b);

// The box for the engine's settings snapshot.
COLOUR_BOX colour_box_from_settings(const ENGINE_STATE *engine);

// Writes LABEL_MATCH or LABEL_CLEAR for each of the w pixels of `src` into `labels`.
void classify_row(const PIXEL *src, signed char *labels, int w, const COLOUR_BOX *box);

// The same for a row of 4-byte pixels in the byte order red, green, blue, alpha; alpha is ignored.
void classify_rgba_row(const unsigned char *src, signed char *labels, int w, const COLOUR_BOX *box);

// The same for `count` boxes (1 to 4): a pixel in any of them matches.
void classify_rgba_row_any(const unsigned char *src, signed char *labels, int w,
                           const COLOUR_BOX *boxes, int count);

#endif
