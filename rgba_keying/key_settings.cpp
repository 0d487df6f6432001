/*
 * Builds the keyer's starting settings from the defaults of the editor's filter table, then fills
 * in the parts the module lacks.
 */
#include "rgba_keying/key_settings.h"

#include <cstring>

#include "interface/settings_table.h"

// The range threshold's track maximum must equal the hosts' island maximum, so both limit a region
// size to the same number of pixels.
static_assert(track_rows[TRACK_RANGE_THRESHOLD].maximum == kMostIsland,
              "islands are measured as regions are");

KeySettings default_settings() {
    KeySettings settings{};
    for (int c = 0; c < 3; ++c) {
        settings.bg[c] = static_cast<unsigned char>(track_rows[TRACK_BG_R + c].default_value);
        settings.diff[c] = static_cast<unsigned char>(track_rows[TRACK_DIFF_R + c].default_value);
        settings.repl[c] = static_cast<unsigned char>(track_rows[TRACK_REPL_R + c].default_value);
    }
    settings.range_threshold = track_rows[TRACK_RANGE_THRESHOLD].default_value;
    // With binary display off by default the output paints; with it on, the invert box picks
    // between the mask and the inverted mask.
    if (!check_rows[CHECK_BINARY_DISPLAY].default_value)
        settings.output = OUTPUT_PAINT;
    else
        settings.output =
            check_rows[CHECK_BINARY_INVERT].default_value ? OUTPUT_INVERTED_MASK : OUTPUT_MASK;
    // Further boxes start as the first one, switched off.
    for (KeyBox &box : settings.more_boxes) {
        std::memcpy(box.bg, settings.bg, 3);
        std::memcpy(box.diff, settings.diff, 3);
        box.on = false;
    }
    settings.matte = MATTE_SETTINGS{};
    settings.soft.distance = DISTANCE_BOX;
    settings.soft.softness = 0;
    // Every key colour, including the first, starts with the same limits of 24 and 48.
    for (ChromaLimits &limits : settings.soft.limits)
        limits = ChromaLimits{24, 48};
    settings.soft.shadow = 50;
    settings.soft.matrix = MATRIX_BT709;
    settings.soft.spill = 0;
    return settings;
}
