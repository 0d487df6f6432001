// The output frame from the input frame and the labels of its pixels, in each output mode.
#ifndef ORMELT_RGBA_KEYING_OUTPUT_COMPOSITION_H
#define ORMELT_RGBA_KEYING_OUTPUT_COMPOSITION_H

#include <cstddef>
#include <cstdint>

#include "rgba_keying/key_settings.h"

// The colour that shows key-colour pixels of regions too small in the regions view: of the corners
// of the RGB cube other than black, the one farthest from the replacement colour. Every such
// corner has a channel at 255, so it also stands apart from the dimmed pixels (at most 127).
void rejected_colour(const unsigned char repl[3], unsigned char colour[3]);

// The colour of the islands that joined the key, in the regions view: the corner that comes next
// after rejected_colour's, by the same measure.
void island_colour(const unsigned char repl[3], unsigned char colour[3]);

// Writes `count` RGBA pixels of `out` from `in` (which may be `out`) and their labels
// (LABEL_KEYED, LABEL_MATCH or LABEL_CLEAR):
//   paint          keyed: replacement colour, opaque; others: as they came, alpha included
//   mask           keyed: black; others: white; all opaque
//   inverted-mask  keyed: white; others: black; all opaque
//   transparent    keyed: replacement colour, alpha 0; others: as they came, alpha included
//   regions        keyed: replacement colour; key colour in smaller regions: rejected_colour;
//                  others: each channel halved; all opaque
void compose_output(const KeySettings &settings, const uint32_t *in, const signed char *labels,
                    uint32_t *out, size_t count);

// The same with a key amount A (0..255) for each pixel instead of keyed or not, as the matte
// gives it; A of 0 and 255 give what compose_output gives for a pixel kept and keyed:
//   paint          each channel (in (255 - A) + replacement A + 127) / 255, alpha
//                  (alpha (255 - A) + 255 A + 127) / 255
//   mask           grey 255 - A, opaque; inverted-mask: grey A, opaque
//   transparent    the replacement colour where A is 255, else as it came; alpha
//                  (alpha (255 - A) + 127) / 255
//   regions        as compose_output, and `absorbed` pixels (islands) in island_colour
void compose_output_amounts(const KeySettings &settings, const uint32_t *in,
                            const signed char *labels, const unsigned char *amount,
                            const unsigned char *absorbed, uint32_t *out, size_t count);

#endif
