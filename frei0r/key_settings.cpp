#include "frei0r/key_settings.h"

#include <cmath>
#include <cstring>

#include "plugin/filter.h"

// The editor module's one table, linked in beside this file: defaults and ranges come from it.
extern "C" FILTER_DLL *GetFilterTable(void);

namespace {

// The module's track bars behind each parameter.
constexpr int kKeyTrack = 0, kToleranceTrack = 3, kReplacementTrack = 6, kThresholdTrack = 9;
constexpr int kMaskCheck = 0, kInvertCheck = 1;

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

const FILTER_DLL &table() {
    static const FILTER_DLL *const filter_table = GetFilterTable();
    return *filter_table;
}

// A value in 0..1 to the track bar's range, rounded to nearest with halves up; NaN counts as 0.
int from_unit(double value, int track) {
    const int low = table().track_s[track], high = table().track_e[track];
    if (!(value > 0)) return low;
    if (value >= 1) return high;
    return low + int(std::floor(value * (high - low) + 0.5));
}

double to_unit(int setting, int track) {
    const int low = table().track_s[track], high = table().track_e[track];
    return high == low ? 0 : double(setting - low) / (high - low);
}

void set_colour(unsigned char colour[3], const f0r_param_color_t &value, int first_track) {
    colour[0] = static_cast<unsigned char>(from_unit(value.r, first_track));
    colour[1] = static_cast<unsigned char>(from_unit(value.g, first_track + 1));
    colour[2] = static_cast<unsigned char>(from_unit(value.b, first_track + 2));
}

f0r_param_color_t get_colour(const unsigned char colour[3], int first_track) {
    f0r_param_color_t value;
    value.r = float(to_unit(colour[0], first_track));
    value.g = float(to_unit(colour[1], first_track + 1));
    value.b = float(to_unit(colour[2], first_track + 2));
    return value;
}

} // namespace

void parameter_info(f0r_param_info_t *info, int index) {
    if (index >= 0 && index < kParameterCount) *info = parameters[index];
}

KeySettings default_settings() {
    const FILTER_DLL &t = table();
    KeySettings settings;
    for (int c = 0; c < 3; ++c) {
        settings.key[c] = static_cast<unsigned char>(t.track_default[kKeyTrack + c]);
        settings.tolerance[c] = static_cast<unsigned char>(t.track_default[kToleranceTrack + c]);
        settings.replacement[c] =
            static_cast<unsigned char>(t.track_default[kReplacementTrack + c]);
    }
    settings.minimum_region = t.track_default[kThresholdTrack];
    if (!t.check_default[kMaskCheck])
        settings.output = OUTPUT_PAINT;
    else
        settings.output = t.check_default[kInvertCheck] ? OUTPUT_INVERTED_MASK : OUTPUT_MASK;
    return settings;
}

void set_parameter(KeySettings *settings, const void *value, int index) {
    switch (index) {
    case 0:
        set_colour(settings->key, *static_cast<const f0r_param_color_t *>(value), kKeyTrack);
        break;
    case 1:
    case 2:
    case 3: {
        const int track = kToleranceTrack + index - 1;
        settings->tolerance[index - 1] =
            static_cast<unsigned char>(from_unit(*static_cast<const double *>(value), track));
        break;
    }
    case 4:
        set_colour(settings->replacement, *static_cast<const f0r_param_color_t *>(value),
                   kReplacementTrack);
        break;
    case 5:
        settings->minimum_region = from_unit(*static_cast<const double *>(value), kThresholdTrack);
        break;
    case 6: {
        const char *name = *static_cast<const char *const *>(value);
        for (int mode = 0; name != nullptr && mode <= OUTPUT_REGIONS; ++mode)
            if (std::strcmp(name, output_names[mode]) == 0) settings->output = OutputMode(mode);
        break;
    }
    default:
        break;
    }
}

void get_parameter(const KeySettings &settings, void *value, int index) {
    switch (index) {
    case 0:
        *static_cast<f0r_param_color_t *>(value) = get_colour(settings.key, kKeyTrack);
        break;
    case 1:
    case 2:
    case 3:
        *static_cast<double *>(value) =
            to_unit(settings.tolerance[index - 1], kToleranceTrack + index - 1);
        break;
    case 4:
        *static_cast<f0r_param_color_t *>(value) =
            get_colour(settings.replacement, kReplacementTrack);
        break;
    case 5:
        *static_cast<double *>(value) = to_unit(settings.minimum_region, kThresholdTrack);
        break;
    case 6:
        // frei0r hands out strings as pointers that the host does not free.
        *static_cast<const char **>(value) = output_names[settings.output];
        break;
    default:
        break;
    }
}
