/*
 * Maps the frei0r parameter list onto KeySettings. A static table gives each of the 40 rows its
 * frei0r info, its Kind and its range or list of choices. field_of finds the setting a row
 * addresses, and set_parameter and get_parameter convert between the host's 0..1 doubles, colours
 * and strings and the settings' whole numbers. The further key boxes repeat in blocks of five rows
 * and the chroma limits come in inner and outer pairs, so field_of reaches them by arithmetic. Row
 * indices in the table, in field_of, in set_choice and in choice_of must all agree.
 */
#include "frei0r/frei0r_parameters.h"

#include <cmath>
#include <cstring>

#include "interface/settings_table.h"

namespace {

// How a parameter's value reaches its setting.
enum Kind {
    COLOUR, // f0r_param_color_t to red, green, blue, each on its track bar's range
    NUMBER, // a double in 0..1 to a whole number from `low` to `high`
    SWITCH, // a double, on from 0.5
    CHOICE, // a string, one of `choices`
};

// names and values are parallel arrays of count entries: the name at position i selects the value
// at position i.
struct Choices {
    const char *const *names;
    const int *values;
    int count;
};

// These are the exact strings a host passes and gets back, each paired by position with
// output_values.
const char *const output_names[] = {"paint", "mask", "inverted-mask", "transparent", "regions"};
const int output_values[] = {OUTPUT_PAINT, OUTPUT_MASK, OUTPUT_INVERTED_MASK, OUTPUT_TRANSPARENT,
                             OUTPUT_REGIONS};
// The values are the connectivities themselves, stored as plain numbers in island_connectivity.
const char *const connectivity_names[] = {"8", "4"};
const int connectivity_values[] = {8, 4};
const char *const metric_names[] = {"chessboard", "city-block"};
const int metric_values[] = {MATTE_CHESSBOARD, MATTE_CITY_BLOCK};

const char *const distance_names[] = {"box", "chroma"};
const int distance_values[] = {DISTANCE_BOX, DISTANCE_CHROMA};
const char *const matrix_names[] = {"bt709", "bt601"};
const int matrix_values[] = {MATRIX_BT709, MATRIX_BT601};

// Each count must equal the length of its two arrays, since the loops in set_parameter and
// get_parameter run to it.
const Choices outputs{output_names, output_values, 5};
const Choices connectivities{connectivity_names, connectivity_values, 2};
const Choices metrics{metric_names, metric_values, 2};
const Choices distances{distance_names, distance_values, 2};
const Choices matrices{matrix_names, matrix_values, 2};

// low and high are read for COLOUR and NUMBER rows. CHOICE rows use only choices, and SWITCH rows
// read neither.
struct Parameter {
    f0r_param_info_t info;
    Kind kind;
    int low, high;          // NUMBER
    const Choices *choices; // CHOICE
};

// What a level of tolerance is: one of the 256 levels of a channel.
#define ORMELT_LEVEL(channel, box)                                                                 \
    {                                                                                              \
        {channel " tolerance" box, F0R_PARAM_DOUBLE,                                               \
         "How far " channel " may lie from the key colour" box "'s: 0 to 1 stands for 0 to 255 "   \
         "levels"},                                                                                \
            NUMBER, kLevels.minimum, kLevels.maximum, nullptr                                      \
    }
// Expands to five rows in a fixed order: colour, red, green and blue tolerance, then the switch.
// field_of maps row 0 to 4 of a block by this order.
#define ORMELT_BOX(box)                                                                            \
    {{"Key colour " box, F0R_PARAM_COLOR, "A further colour to key out, when switched on"},        \
     COLOUR,                                                                                       \
     kLevels.minimum,                                                                              \
     kLevels.maximum,                                                                              \
     nullptr},                                                                                     \
        ORMELT_LEVEL("Red", " " box), ORMELT_LEVEL("Green", " " box),                              \
        ORMELT_LEVEL("Blue", " " box), {                                                           \
        {"Key colour " box " on", F0R_PARAM_BOOL,                                                  \
         "Whether pixels near key colour " box " are key-coloured too"},                           \
            SWITCH, 0, 1, nullptr                                                                  \
    }

// A key colour's chroma limits: where the key starts to fade, and where it ends.
#define ORMELT_LIMITS(box, colour)                                                                 \
    {{"Inner limit" box, F0R_PARAM_DOUBLE,                                                         \
      "With chroma distance: colours within this distance of " colour " are keyed whole: 0 to 1 "  \
      "stands for 0 to 255 chroma levels"},                                                        \
     NUMBER,                                                                                       \
     0,                                                                                            \
     kMostChroma,                                                                                  \
     nullptr},                                                                                     \
    {                                                                                              \
        {"Outer limit" box, F0R_PARAM_DOUBLE,                                                      \
         "With chroma distance: colours from this distance of " colour " on are kept, those "      \
         "between the limits keyed in part: 0 to 1 stands for 0 to 255 chroma levels"},            \
            NUMBER, 0, kMostChroma, nullptr                                                        \
    }

// The editor module's ranges, from its table: a channel's levels, and the minimum region's.
constexpr TRACK_ROW kLevels = track_rows[TRACK_DIFF_R];
// Taken from the editor module's table, so changing that table's rows rescales these parameters
// for every host.
constexpr TRACK_ROW kRegion = track_rows[TRACK_RANGE_THRESHOLD];

// The position in this array is the frei0r parameter index hosts use. Inserting a row shifts every
// later index along with the constants and the literal cases below.
const Parameter parameters[kParameterCount] = {
    {{"Key colour", F0R_PARAM_COLOR, "Background colour to key out"},
     COLOUR,
     kLevels.minimum,
     kLevels.maximum,
     nullptr},
    ORMELT_LEVEL("Red", ""),
    ORMELT_LEVEL("Green", ""),
    ORMELT_LEVEL("Blue", ""),
    {{"Replacement colour", F0R_PARAM_COLOR,
      "Colour of the keyed regions when painting; under alpha 0 when transparent"},
     COLOUR,
     kLevels.minimum,
     kLevels.maximum,
     nullptr},
    {{"Minimum region", F0R_PARAM_DOUBLE,
      "Smallest region of key colour that is keyed: 0 to 1 stands for 0 to 10240 pixels"},
     NUMBER,
     kRegion.minimum,
     kRegion.maximum,
     nullptr},
    {{"Output", F0R_PARAM_STRING,
      "paint (keyed regions in the replacement colour), mask, inverted-mask, transparent (keyed "
      "regions get alpha 0), or regions (keyed regions in the replacement colour, key colour in "
      "regions too small in a second colour, islands in a third, the rest dimmed)"},
     CHOICE,
     0,
     0,
     &outputs},
    {{"Minimum island", F0R_PARAM_DOUBLE,
      "Smallest patch of the rest that stays when the key surrounds it; smaller patches are "
      "keyed too: 0 to 1 stands for 0 (none) to 10240 pixels"},
     NUMBER,
     0,
     kMostIsland,
     nullptr},
    {{"Island connectivity", F0R_PARAM_STRING,
      "8 (pixels touching at a corner belong to one island) or 4 (only along a side)"},
     CHOICE,
     0,
     0,
     &connectivities},
    ORMELT_BOX("2"),
    ORMELT_BOX("3"),
    ORMELT_BOX("4"),
    {{"Edge offset", F0R_PARAM_DOUBLE,
      "Grows (above 0.5) or shrinks (below) the keyed area: 0 to 1 stands for -50 to 50 pixels"},
     NUMBER,
     -kMostEdgeOffset,
     kMostEdgeOffset,
     nullptr},
    {{"Feather", F0R_PARAM_DOUBLE,
      "Width of the soft edge across the keyed area's border: 0 to 1 stands for 0 (hard) to 100 "
      "pixels"},
     NUMBER,
     0,
     kMostFeather,
     nullptr},
    {{"Edge metric", F0R_PARAM_STRING,
      "How edge offset and feather measure distance: chessboard (diagonal steps count 1) or "
      "city-block (they count 2)"},
     CHOICE,
     0,
     0,
     &metrics},
    {{"Distance", F0R_PARAM_STRING,
      "How near a colour must be to a key colour: box (each of red, green and blue within its "
      "tolerance, softened by softness) or chroma (in the colour plane, lightness set apart, "
      "between the inner and outer limits)"},
     CHOICE,
     0,
     0,
     &distances},
    {{"Softness", F0R_PARAM_DOUBLE,
      "With box distance: levels beyond the tolerances over which the key fades out: 0 to 1 "
      "stands for 0 (hard) to 255 levels"},
     NUMBER,
     0,
     kMostSoftness,
     nullptr},
    ORMELT_LIMITS("", "the key colour"),
    ORMELT_LIMITS(" 2", "key colour 2"),
    ORMELT_LIMITS(" 3", "key colour 3"),
    ORMELT_LIMITS(" 4", "key colour 4"),
    {{"Shadow", F0R_PARAM_DOUBLE,
      "With chroma distance: how far a darker or lighter key colour still counts as key: 0 to 1 "
      "stands for 0 (its chroma as it is) to 100 (its chroma scaled to the key colour's "
      "lightness)"},
     NUMBER,
     0,
     kMostPercent,
     nullptr},
    {{"Spill removal", F0R_PARAM_DOUBLE,
      "How much of the key colour's cast is taken off the pixels kept, and of the backdrop off "
      "those keyed in part: 0 to 1 stands for 0 (none) to 100 percent"},
     NUMBER,
     0,
     kMostPercent,
     nullptr},
    {{"Matrix", F0R_PARAM_STRING,
      "The YCbCr matrix chroma distance is measured in: bt709 or bt601"},
     CHOICE,
     0,
     0,
     &matrices},
};

#undef ORMELT_LIMITS
#undef ORMELT_BOX
#undef ORMELT_LEVEL

// Indices of the rows that are not plain fields.
constexpr int kFirstBox = 9; // then colour, three tolerances and a switch for each further box
// The three ORMELT_BOX blocks take rows 9 + 3 × 5 = 9..23, which puts edge offset at 24, feather
// at 25 and edge metric at 26.
constexpr int kBoxRows = 5;
// distance at 27, softness at 28, four limit pairs in 29..36, then shadow, spill and matrix.
constexpr int kDistance = 27, kSoftness = 28, kFirstLimit = 29, kShadow = 37, kSpill = 38,
              kMatrix = 39;
// This ties the last index constant to kParameterCount; it checks the constants, not the table's
// contents.
static_assert(kMatrix + 1 == kParameterCount, "the soft key's rows come last");

// A value in 0..1 to low..high, rounded to nearest with halves up; NaN counts as 0.
int from_unit(double value, int low, int high) {
    // The negated test is true for NaN as well as for anything at or below 0, so both give low.
    if (!(value > 0)) return low;
    // Values above 1 are clamped to high. On a range of -50..50, 0.5 gives -50 + floor(50 + 0.5) =
    // 0.
    if (value >= 1) return high;
    return low + int(std::floor(value * (high - low) + 0.5));
}

// This is the inverse of from_unit; a zero-width range gives 0 rather than dividing by zero. On
// 0..255, 26 gives 26 / 255 ≈ 0.102, and from_unit maps that back to floor(26 + 0.5) = 26.
double to_unit(int setting, int low, int high) {
    return high == low ? 0 : double(setting - low) / (high - low);
}

// The setting that parameter `index` holds: colours as their first byte, numbers as int or
// unsigned char (`small`), switches as bool; choices are set through set_choice.
void *field_of(KeySettings &s, int index, bool &small) {
    // small is reset on every call, so a caller sees false for every field that is not an unsigned
    // char.
    small = false;
    if (index >= kFirstLimit && index < kFirstLimit + 2 * kKeyBoxes) {
        // Pairs run inner then outer. For example, index 32 gives (32 − 29) / 2 = 1 and remainder
        // 1, which is limits[1].outer.
        ChromaLimits &limits = s.soft.limits[(index - kFirstLimit) / 2];
        return (index - kFirstLimit) % 2 == 0 ? &limits.inner : &limits.outer;
    }
    if (index >= kFirstBox && index < kFirstBox + (kKeyBoxes - 1) * kBoxRows) {
        // more_boxes[0] is key colour 2. For example, index 15 gives (15 − 9) / 5 = 1 and row 1,
        // which is more_boxes[1].diff[0], a small field; index 18 is row 4, which is
        // more_boxes[1].on.
        KeyBox &box = s.more_boxes[(index - kFirstBox) / kBoxRows];
        const int row = (index - kFirstBox) % kBoxRows;
        small = row >= 1 && row <= 3;
        // A colour is returned as a pointer to its first byte; the COLOUR case writes three bytes
        // from there.
        return row == 0 ? static_cast<void *>(box.bg)
               : small  ? static_cast<void *>(&box.diff[row - 1])
                        : static_cast<void *>(&box.on);
    }
    // The choice rows 6, 8, 26, 27 and 39 fall to nullptr here. Their CHOICE cases never touch the
    // field; they go through set_choice and choice_of instead.
    switch (index) {
    case 0:
        return s.bg;
    case 1:
    case 2:
    case 3:
        // Tolerances are stored as unsigned char, so NUMBER writes and reads a single byte for
        // them.
        small = true;
        return &s.diff[index - 1];
    case 4:
        return s.repl;
    case 5:
        return &s.range_threshold;
    case 7:
        return &s.matte.minimum_island;
    case 24:
        return &s.matte.edge_offset;
    case 25:
        return &s.matte.feather;
    case kSoftness:
        return &s.soft.softness;
    case kShadow:
        return &s.soft.shadow;
    case kSpill:
        return &s.soft.spill;
    default:
        return nullptr;
    }
}

// An index that matches none of the choice rows changes nothing. The value always comes from a
// Choices table, which keeps each cast within its enumeration.
void set_choice(KeySettings &s, int index, int value) {
    if (index == 6) s.output = OutputMode(value);
    if (index == 8) s.matte.island_connectivity = value;
    if (index == 26) s.matte.metric = MATTE_METRIC(value);
    if (index == kDistance) s.soft.distance = KeyDistance(value);
    if (index == kMatrix) s.soft.matrix = KeyMatrix(value);
}

// Any other index falls back to the metric, and only CHOICE rows reach here, so that fallback
// serves row 26.
int choice_of(const KeySettings &s, int index) {
    if (index == 6) return s.output;
    if (index == 8) return s.matte.island_connectivity;
    if (index == kDistance) return s.soft.distance;
    if (index == kMatrix) return s.soft.matrix;
    return s.matte.metric;
}

} // namespace

void parameter_info(f0r_param_info_t *info, int index) {
    // An index out of range leaves *info untouched.
    if (index >= 0 && index < kParameterCount) *info = parameters[index].info;
}

// value must point to what the row's kind expects: an f0r_param_color_t, a double, a bool's
// double, or a pointer to a string.
void set_parameter(KeySettings *settings, const void *value, int index) {
    if (index < 0 || index >= kParameterCount) return;
    const Parameter &p = parameters[index];
    bool small = false;
    void *field = field_of(*settings, index, small);
    switch (p.kind) {
    case COLOUR: {
        const f0r_param_color_t &colour = *static_cast<const f0r_param_color_t *>(value);
        auto *bytes = static_cast<unsigned char *>(field);
        // Each channel is converted on its own with the row's range. On 0..255, a channel of 0.1
        // becomes floor(25.5 + 0.5) = 26.
        bytes[0] = static_cast<unsigned char>(from_unit(colour.r, p.low, p.high));
        bytes[1] = static_cast<unsigned char>(from_unit(colour.g, p.low, p.high));
        bytes[2] = static_cast<unsigned char>(from_unit(colour.b, p.low, p.high));
        break;
    }
    case NUMBER: {
        // The same rounding applies here, stored as a byte for tolerances and as an int otherwise.
        const int number = from_unit(*static_cast<const double *>(value), p.low, p.high);
        if (small)
            *static_cast<unsigned char *>(field) = static_cast<unsigned char>(number);
        else
            *static_cast<int *>(field) = number;
        break;
    }
    case SWITCH:
        *static_cast<bool *>(field) = *static_cast<const double *>(value) >= 0.5;
        break;
    case CHOICE: {
        // The match is exact and case-sensitive. A null or unknown name leaves the setting as it
        // was.
        const char *name = *static_cast<const char *const *>(value);
        for (int i = 0; name != nullptr && i < p.choices->count; ++i)
            if (std::strcmp(name, p.choices->names[i]) == 0)
                set_choice(*settings, index, p.choices->values[i]);
        break;
    }
    }
}

void get_parameter(const KeySettings &settings, void *value, int index) {
    if (index < 0 || index >= kParameterCount) return;
    const Parameter &p = parameters[index];
    bool small = false;
    // The const_cast only lets get_parameter share field_of's mapping; this path reads the field
    // and never writes it.
    const void *field = field_of(const_cast<KeySettings &>(settings), index, small);
    switch (p.kind) {
    case COLOUR: {
        const auto *bytes = static_cast<const unsigned char *>(field);
        f0r_param_color_t colour;
        colour.r = float(to_unit(bytes[0], p.low, p.high));
        colour.g = float(to_unit(bytes[1], p.low, p.high));
        colour.b = float(to_unit(bytes[2], p.low, p.high));
        *static_cast<f0r_param_color_t *>(value) = colour;
        break;
    }
    case NUMBER: {
        const int number =
            small ? *static_cast<const unsigned char *>(field) : *static_cast<const int *>(field);
        *static_cast<double *>(value) = to_unit(number, p.low, p.high);
        break;
    }
    case SWITCH:
        *static_cast<double *>(value) = *static_cast<const bool *>(field) ? 1.0 : 0.0;
        break;
    case CHOICE: {
        // frei0r hands out strings as pointers that the host does not free.
        const int chosen = choice_of(settings, index);
        // The returned pointer is one of the static name arrays. If the stored value matches no
        // choice, *value is left as the host passed it.
        for (int i = 0; i < p.choices->count; ++i)
            if (p.choices->values[i] == chosen)
                *static_cast<const char **>(value) = p.choices->names[i];
        break;
    }
    }
}
