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

// The editor module's settings under the engine's names (engine_state.h), each colour red, green,
// blue: the background colour (the key colour), the colour difference width (the tolerance), the
// replacement colour and the range threshold (the minimum region, in pixels); then what the
// module does not have: further key colours and the matte's steps (keying/matte.h).
struct KeySettings {
    unsigned char bg[3];
    unsigned char diff[3];
    unsigned char repl[3];
    int range_threshold;
    OutputMode output;
    KeyBox more_boxes[kKeyBoxes - 1]; // key colours 2 to 4
    MATTE_SETTINGS matte;
};

// The matte's ranges in the hosts' settings.
constexpr int kMostIsland = 10240;  // pixels, as the minimum region
constexpr int kMostEdgeOffset = 50; // pixels either way
constexpr int kMostFeather = 100;   // pixels

// The editor module's defaults, from the rows of its filter table (interface/settings_table.h);
// further boxes as the first, switched off; the matte's steps off.
KeySettings default_settings();

#endif
