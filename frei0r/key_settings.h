// The frei0r filter's parameters: what hosts see (names, types, explanations, values in 0..1) and
// the engine's settings they map to.
#ifndef ORMELT_FREI0R_KEY_SETTINGS_H
#define ORMELT_FREI0R_KEY_SETTINGS_H

#include "keying/matte.h"

// Debian's header declares the entry points without C linkage of their own.
extern "C" {
#include <frei0r.h>
}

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

// The matte's ranges, as the parameters' 0..1 stand for them.
constexpr int kMostIsland = 10240;  // pixels, as the minimum region
constexpr int kMostEdgeOffset = 50; // pixels either way
constexpr int kMostFeather = 100;   // pixels

// The editor module's seven, then the matte's and the further boxes': projects saved with the
// first seven open unchanged.
constexpr int kParameterCount = 27;

// Name, type and explanation of parameter `index` (0 .. kParameterCount - 1).
void parameter_info(f0r_param_info_t *info, int index);

// The editor module's defaults, from the rows of its filter table (interface/settings_table.h).
KeySettings default_settings();

// frei0r's value for parameter `index`: an f0r_param_color_t, a double (a switch: on from 0.5) or
// a string, as the type says. Numbers outside 0..1 are clamped; a name among a string's choices
// that is not known changes nothing.
void set_parameter(KeySettings *settings, const void *value, int index);
void get_parameter(const KeySettings &settings, void *value, int index);

#endif
