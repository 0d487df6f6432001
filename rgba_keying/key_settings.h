// The keyer's settings for hosts other than the editor (frei0r, OBS), in the engine's units.
#ifndef ORMELT_RGBA_KEYING_KEY_SETTINGS_H
#define ORMELT_RGBA_KEYING_KEY_SETTINGS_H

#include "keying/matte.h"

enum OutputMode {
    OUTPUT_PAINT,         // accepted regions in the replacement colour
    OUTPUT_MASK,          // accepted regions black, everything else white
    OUTPUT_INVERTED_MASK, // accepted regions white, everything else black
    OUTPUT_TRANSPARENT,   // accepted regions transparent
    OUTPUT_REGIONS,       // accepted and rejected regions in two colours over a dimmed frame
};

// A further key colour, with its tolerances: pixels in any box that is on are key-coloured.
struct KeyBox {
    unsigned char bg[3];
    unsigned char diff[3];
    bool on;
};
constexpr int kKeyBoxes = 4; // the first is the editor module's own, always on

// How a pixel's key amount follows its colour (docs/soft_key.md gives the arithmetic exactly).
enum KeyDistance {
    DISTANCE_BOX,    // each of red, green and blue against its tolerance: the module's box
    DISTANCE_CHROMA, // in the colour plane of the frame's YCbCr matrix, lightness set apart
};

// The YCbCr matrix the chroma distance is measured in: the frame's own where the host says.
enum KeyMatrix {
    MATRIX_BT601,
    MATRIX_BT709,
};

// One key colour's chroma limits, in chroma levels: fully key within `inner`, fully kept from
// `outer` on, linear between; `outer` <= `inner` makes it hard at `inner`.
struct ChromaLimits {
    int inner;
    int outer;
};

// The soft key and spill removal. All at their defaults (box distance, no softness, no spill
// removal) the keyer is exactly the hard key.
struct SoftKey {
    KeyDistance distance;
    int softness;                   // box: levels beyond the tolerances over which the key fades
    ChromaLimits limits[kKeyBoxes]; // chroma: the first key colour's, then key colours 2 to 4
    int shadow;                     // chroma: 0 (a darker key colour is kept) to 100 (keyed)
    KeyMatrix matrix;               // chroma: set by the host from its frames
    int spill;                      // 0 (none) to 100 (all): the key colour's cast taken out
};
constexpr int kMostSoftness = 255; // levels
constexpr int kMostChroma = 255;   // chroma levels
constexpr int kMostPercent = 100;

// The editor module's settings under the engine's names (engine_state.h), each colour red, green,
// blue: the background colour (the key colour), the colour difference width (the tolerance), the
// replacement colour and the range threshold (the minimum region, in pixels); then what the
// module does not have: further key colours, the matte's steps (keying/matte.h) and the soft key.
struct KeySettings {
    unsigned char bg[3];
    unsigned char diff[3];
    unsigned char repl[3];
    int range_threshold;
    OutputMode output;
    KeyBox more_boxes[kKeyBoxes - 1]; // key colours 2 to 4
    MATTE_SETTINGS matte;
    SoftKey soft;
};

// The matte's ranges in the hosts' settings.
constexpr int kMostIsland = 10240;  // pixels, as the minimum region
constexpr int kMostEdgeOffset = 50; // pixels either way
constexpr int kMostFeather = 100;   // pixels

// The editor module's defaults, from the rows of its filter table (interface/settings_table.h);
// further boxes as the first, switched off; the matte's steps off; the hard key (box distance, no
// softness, no spill removal), with chroma limits of 24 and 48 and shadows keyed at 50.
KeySettings default_settings();

#endif
