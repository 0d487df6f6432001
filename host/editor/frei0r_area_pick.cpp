/*
 * Turns one box on a frame into the soft-key settings of Ormelt's frei0r plug-in. It refuses
 * first, changing nothing, then measures the box with soft_key_pick in the plug-in's chroma matrix
 * and writes each result through Frei0rFilter::set by parameter name. The settings list and the
 * check for missing parameters use the same six names, so a pick checks exactly what it later
 * sets.
 */
#include "host/editor/frei0r_area_pick.h"

#include <cstdio>

#include "host/base/host_error.h"

namespace {

// The plug-in's names for what a pick sets, and for the matrix its chroma is measured in.
const char *const kKeyColour = "Key colour";
const char *const kDistance = "Distance";
const char *const kInnerLimit = "Inner limit";
const char *const kOuterLimit = "Outer limit";
const char *const kShadow = "Shadow";
const char *const kSpill = "Spill removal";
const char *const kMatrix = "Matrix";

// A whole number of the plug-in's units as the fraction of its range that the plug-in scales back
// exactly.
std::string fraction(int value, int most) {
    // Kept as a fraction so that set() does the division itself; e.g. 30 with a most of 100 gives
    // "30/100".
    return std::to_string(value) + "/" + std::to_string(most);
}

// The matrix the plug-in measures chroma in, as it is set now: BT.709 unless it says BT.601.
KeyMatrix plugin_matrix(const Frei0rFilter &filter) {
    const std::vector<Frei0rParameter> &parameters = filter.plugin().parameters();
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].name == kMatrix && filter.values()[i] == "bt601") return MATRIX_BT601;
    return MATRIX_BT709;
}

} // namespace

std::vector<Frei0rSetting> frei0r_pick_settings(const SoftKeyPick &pick) {
    // One '#' and two hex digits per channel plus the terminator fit in 8 bytes; e.g. (255, 0, 16)
    // gives "#ff0010".
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", unsigned(pick.colour[0]),
                  unsigned(pick.colour[1]), unsigned(pick.colour[2]));
    return {{kKeyColour, colour},
            {kDistance, "chroma"},
            {kInnerLimit, fraction(pick.limits.inner, kMostChroma)},
            {kOuterLimit, fraction(pick.limits.outer, kMostChroma)},
            {kShadow, fraction(pick.shadow, kMostPercent)},
            {kSpill, fraction(pick.spill, kMostPercent)}};
}

std::vector<std::string> frei0r_pick_missing(const Frei0rPlugin &plugin) {
    std::vector<std::string> missing;
    // Each name is searched among all parameters, so missing names come out in this list's order,
    // not the plug-in's.
    for (const char *name : {kKeyColour, kDistance, kInnerLimit, kOuterLimit, kShadow, kSpill}) {
        bool found = false;
        for (const Frei0rParameter &parameter : plugin.parameters())
            found = found || parameter.name == name;
        if (!found) missing.push_back(name);
    }
    return missing;
}

std::vector<Frei0rSetting> pick_area_for_frei0r(const RgbFrame &frame, const PickBox &box,
                                                Frei0rFilter &filter) {
    const std::vector<std::string> missing = frei0r_pick_missing(filter.plugin());
    // Refused before anything is measured or set, so the filter keeps its values.
    if (!missing.empty()) {
        std::string names;
        for (const std::string &name : missing)
            names += (names.empty() ? "'" : ", '") + name + "'";
        throw usage_error("the frei0r plug-in " + filter.plugin().name() +
                          " cannot take an area pick: it has no parameter " + names);
    }
    if (box.w <= 0 || box.h <= 0)
        throw usage_error("area " + box_text(box) + " is empty: it needs a width and a height");
    // In 64 bits: a box's far edge may lie beyond what an int holds.
    if (box.x < 0 || box.y < 0 || int64_t(box.x) + box.w > frame.w ||
        int64_t(box.y) + box.h > frame.h)
        throw usage_error("area " + box_text(box) + " is not inside the frame (" +
                          std::to_string(frame.w) + "x" + std::to_string(frame.h) + ")");
    // Rows are packed 3 * w bytes apart, so the box starts y rows down and x pixels in; e.g. box
    // (2, 1) on a 10-wide frame starts at byte 30 + 6 = 36. The last two numbers follow where red
    // and blue sit in a pixel: 2 and 0 for a BGR frame, 0 and 2 otherwise.
    const size_t row_bytes = size_t(frame.w) * 3;
    const PixelBox pixels{frame.rgb.data() + size_t(box.y) * row_bytes + size_t(box.x) * 3,
                          3,
                          row_bytes,
                          box.w,
                          box.h,
                          frame.bgr ? 2 : 0,
                          frame.bgr ? 0 : 2};
    SoftKeyPick pick{};
    soft_key_pick(&pixels, plugin_matrix(filter), &pick);
    const std::vector<Frei0rSetting> settings = frei0r_pick_settings(pick);
    // Each value goes through the same parsing as a user's --param, so colours and fractions are
    // checked once more on the way in.
    for (const Frei0rSetting &setting : settings)
        filter.set(setting.name, setting.value);
    return settings;
}
