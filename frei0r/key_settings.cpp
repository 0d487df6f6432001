/*
 * Translates between frei0r's host-facing parameters and KeySettings, using the editor module's
 * track-bar rows in settings_table.h as the ranges that a host's 0..1 stands for. parameter_info
 * hands out fixed descriptions. set_parameter turns a host value into a setting through from_unit
 * or a name lookup, and get_parameter reverses it through to_unit or the same name table.
 * default_settings takes the track and check-box defaults, so a host starts from the module's own
 * values.
 */
#include "frei0r/key_settings.h"

#include <cmath>
#include <cstring>

#include "interface/settings_table.h"

namespace {

// Ordered as OutputMode, so a mode is its own index here: setting matches a name to its position,
// and getting reads the name at settings.output.
const char *const output_names[] = {"paint", "mask", "inverted-mask", "transparent", "regions"};

const f0r_param_info_t parameters[kParameterCount] = {
    {"Key colour", F0R_PARAM_COLOR, "Background colour to key out"},
    {"Red tolerance", F0R_PARAM_DOUBLE,
     "How far red may lie from the key colour's red: 0 to 1 stands for 0 to 255 levels"},
    {"Green tolerance", F0R_PARAM_DOUBLE,
     "How far green may lie from the key colour's green: 0 to 1 stands for 0 to 255 levels"},
    {"Blue tolerance", F0R_PARAM_DOUBLE,
     "How far blue may lie from the key colour's blue: 0 to 1 stands for 0 to 255 levels"},
    {"Replacement colour", F0R_PARAM_COLOR,
     "Colour of the keyed regions when painting; under alpha 0 when transparent"},
    {"Minimum region", F0R_PARAM_DOUBLE,
     "Smallest region of key colour that is keyed: 0 to 1 stands for 0 to 10240 pixels"},
    {"Output", F0R_PARAM_STRING,
     "paint (keyed regions in the replacement colour), mask, inverted-mask, transparent (keyed "
     "regions get alpha 0), or regions (keyed regions in the replacement colour, key colour in "
     "regions too small in a second colour, the rest dimmed)"},
};

// A value in 0..1 to the track bar's range, rounded to nearest with halves up; NaN counts as 0.
int from_unit(double value, TRACK_INDEX track) {
    const int low = track_rows[track].minimum, high = track_rows[track].maximum;
    if (!(value > 0)) return low;
    if (value >= 1) return high;
    // With a track of 0..255, 0.5 gives floor(127.5 + 0.5) = 128. The tests above send NaN and
    // anything at or below 0 to low, and anything at or above 1 to high.
    return low + int(std::floor(value * (high - low) + 0.5));
}

// The inverse of from_unit, up to rounding: with 0..255, 128 gives about 0.502. A track whose
// minimum equals its maximum gives 0 instead of dividing by zero.
double to_unit(int setting, TRACK_INDEX track) {
    const int low = track_rows[track].minimum, high = track_rows[track].maximum;
    return high == low ? 0 : double(setting - low) / (high - low);
}

// The track bar `channel` (0 red, 1 green, 2 blue) after the red one.
TRACK_INDEX channel_track(TRACK_INDEX red_track, int channel) {
    // Relies on each colour's red, green and blue tracks following one another in TRACK_INDEX;
    // TRACK_DIFF_R with channel 2 is the blue tolerance's track.
    return TRACK_INDEX(red_track + channel);
}

// Each channel is clamped and rounded to its own track's range before it is narrowed to a byte.
void set_colour(unsigned char colour[3], const f0r_param_color_t &value, TRACK_INDEX red_track) {
    colour[0] = static_cast<unsigned char>(from_unit(value.r, channel_track(red_track, 0)));
    colour[1] = static_cast<unsigned char>(from_unit(value.g, channel_track(red_track, 1)));
    colour[2] = static_cast<unsigned char>(from_unit(value.b, channel_track(red_track, 2)));
}

f0r_param_color_t get_colour(const unsigned char colour[3], TRACK_INDEX red_track) {
    f0r_param_color_t value;
    value.r = float(to_unit(colour[0], channel_track(red_track, 0)));
    value.g = float(to_unit(colour[1], channel_track(red_track, 1)));
    value.b = float(to_unit(colour[2], channel_track(red_track, 2)));
    return value;
}

} // namespace

void parameter_info(f0r_param_info_t *info, int index) {
    // An index outside 0 .. kParameterCount - 1 leaves info as it was.
    if (index >= 0 && index < kParameterCount) *info = parameters[index];
}

KeySettings default_settings() {
    KeySettings settings;
    for (int c = 0; c < 3; ++c) {
        settings.bg[c] =
            static_cast<unsigned char>(track_rows[channel_track(TRACK_BG_R, c)].default_value);
        settings.diff[c] =
            static_cast<unsigned char>(track_rows[channel_track(TRACK_DIFF_R, c)].default_value);
        settings.repl[c] =
            static_cast<unsigned char>(track_rows[channel_track(TRACK_REPL_R, c)].default_value);
    }
    settings.range_threshold = track_rows[TRACK_RANGE_THRESHOLD].default_value;
    // The output mode follows two check boxes' defaults: with binary display off the mode is
    // paint; with it on, the mode is mask, or inverted mask when the invert box is also on.
    if (!check_rows[CHECK_BINARY_DISPLAY].default_value)
        settings.output = OUTPUT_PAINT;
    else
        settings.output =
            check_rows[CHECK_BINARY_INVERT].default_value ? OUTPUT_INVERTED_MASK : OUTPUT_MASK;
    return settings;
}

void set_parameter(KeySettings *settings, const void *value, int index) {
    switch (index) {
    case 0:
        set_colour(settings->bg, *static_cast<const f0r_param_color_t *>(value), TRACK_BG_R);
        break;
    case 1:
    case 2:
    case 3: {
        // Parameters 1 to 3 are the red, green and blue tolerances, so index 2 gives channel 1 and
        // the green tolerance's track.
        const TRACK_INDEX track = channel_track(TRACK_DIFF_R, index - 1);
        settings->diff[index - 1] =
            static_cast<unsigned char>(from_unit(*static_cast<const double *>(value), track));
        break;
    }
    case 4:
        set_colour(settings->repl, *static_cast<const f0r_param_color_t *>(value), TRACK_REPL_R);
        break;
    case 5:
        settings->range_threshold =
            from_unit(*static_cast<const double *>(value), TRACK_RANGE_THRESHOLD);
        break;
    case 6: {
        const char *name = *static_cast<const char *const *>(value);
        // A null name skips the loop, and a name that matches none of output_names leaves the
        // output as it was.
        for (int mode = 0; name != nullptr && mode <= OUTPUT_REGIONS; ++mode)
            if (std::strcmp(name, output_names[mode]) == 0) settings->output = OutputMode(mode);
        break;
    }
    // Indexes from 7 on, and negative ones, change nothing.
    default:
        break;
    }
}

void get_parameter(const KeySettings &settings, void *value, int index) {
    switch (index) {
    case 0:
        *static_cast<f0r_param_color_t *>(value) = get_colour(settings.bg, TRACK_BG_R);
        break;
    case 1:
    case 2:
    case 3:
        *static_cast<double *>(value) =
            to_unit(settings.diff[index - 1], channel_track(TRACK_DIFF_R, index - 1));
        break;
    case 4:
        *static_cast<f0r_param_color_t *>(value) = get_colour(settings.repl, TRACK_REPL_R);
        break;
    case 5:
        *static_cast<double *>(value) = to_unit(settings.range_threshold, TRACK_RANGE_THRESHOLD);
        break;
    case 6:
        // frei0r hands out strings as pointers that the host does not free.
        *static_cast<const char **>(value) = output_names[settings.output];
        break;
    // For any other index, the host's value is left unwritten.
    default:
        break;
    }
}
