// The output frame from the input frame and the labels of its pixels, in each output mode.
#ifndef ORMELT_FREI0R_OUTPUT_COMPOSITION_H
#define ORMELT_FREI0R_OUTPUT_COMPOSITION_H

#include <cstddef>
#include <cstdint>

#include "frei0r/key_settings.h"

// The colour that shows key-colour pixels of regions too small in the regions view: of the corners
// of the RGB cube other than black, the one farthest from the replacement colour. Every such
// corner has a channel at 255, so it also stands apart from the dimmed pixels (at most 127).
void rejected_colour(const unsigned char repl[3], unsigned char colour[3]);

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

#endif
