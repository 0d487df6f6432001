/*
 * Carries the editor module's track and check values onto the first seven parameters of Ormelt's
 * frei0r plug-in, naming each parameter by its index as text. Colours become #rrggbb, tolerances
 * and minimum region become fractions of their track bar's maximum, and both check boxes together
 * choose Output.
 */
#include "host/editor/frei0r_bridge.h"

#include <cstdio>

#include "host/base/host_error.h"
#include "interface/settings_table.h"

const char *const kFrei0rOutputParameter = "Output";
const char *const kFrei0rTransparentOutput = "transparent";

namespace {

// The plug-in's first seven parameters, in its order.
enum Frei0rIndex {
    KEY_COLOUR,
    RED_TOLERANCE,
    GREEN_TOLERANCE,
    BLUE_TOLERANCE,
    REPLACEMENT_COLOUR,
    MINIMUM_REGION,
    OUTPUT,
    // The least parameter count a plug-in must have to take the carried settings.
    CARRIED_COUNT
};

std::string hex_colour(const std::vector<int> &tracks, int first) {
    char text[8];
    // Each level is masked to its low byte, so a track value of 256 writes "00".
    std::snprintf(text, sizeof text, "#%02x%02x%02x", unsigned(tracks[size_t(first)]) & 255u,
                  unsigned(tracks[size_t(first) + 1]) & 255u,
                  unsigned(tracks[size_t(first) + 2]) & 255u);
    return text;
}

bool differs(const std::vector<int> &values, const std::vector<int> &defaults, int first,
             int count) {
    for (int i = first; i < first + count; ++i)
        if (values[size_t(i)] != defaults[size_t(i)]) return true;
    return false;
}

} // namespace

void carry_module_settings(const std::vector<int> &tracks, const std::vector<int> &checks,
                           const std::vector<int> &default_tracks,
                           const std::vector<int> &default_checks, Frei0rFilter &filter) {
    const std::vector<Frei0rParameter> &parameters = filter.plugin().parameters();
    // Sizes must match the settings table, and the parameter at OUTPUT must be named Output; that
    // name is the only sign tested that the plug-in is Ormelt's.
    if (tracks.size() != size_t(kTrackCount) || checks.size() != size_t(kCheckCount) ||
        default_tracks.size() != tracks.size() || default_checks.size() != checks.size() ||
        parameters.size() < size_t(CARRIED_COUNT) ||
        parameters[OUTPUT].name != kFrei0rOutputParameter)
        throw usage_error("the module's settings cannot be carried to the frei0r plug-in " +
                          filter.plugin().name() + ": it is not Ormelt's");
    if (differs(tracks, default_tracks, TRACK_BG_R, 3))
        filter.set(std::to_string(KEY_COLOUR), hex_colour(tracks, TRACK_BG_R));
    const int tolerances[3] = {RED_TOLERANCE, GREEN_TOLERANCE, BLUE_TOLERANCE};
    for (int c = 0; c < 3; ++c)
        if (differs(tracks, default_tracks, TRACK_DIFF_R + c, 1))
            filter.set(std::to_string(tolerances[c]),
                       std::to_string(tracks[size_t(TRACK_DIFF_R + c)]) + "/" +
                           std::to_string(track_rows[TRACK_DIFF_R + c].maximum));
    if (differs(tracks, default_tracks, TRACK_REPL_R, 3))
        filter.set(std::to_string(REPLACEMENT_COLOUR), hex_colour(tracks, TRACK_REPL_R));
    if (differs(tracks, default_tracks, TRACK_RANGE_THRESHOLD, 1))
        filter.set(std::to_string(MINIMUM_REGION),
                   std::to_string(tracks[TRACK_RANGE_THRESHOLD]) + "/" +
                       std::to_string(track_rows[TRACK_RANGE_THRESHOLD].maximum));
    // Any changed check box sets Output as a whole: display off gives paint; display on gives
    // mask, or inverted-mask with invert on.
    if (differs(checks, default_checks, 0, kCheckCount)) {
        const bool mask = checks[CHECK_BINARY_DISPLAY] != 0;
        const bool inverted = checks[CHECK_BINARY_INVERT] != 0;
        filter.set(std::to_string(OUTPUT), !mask ? "paint" : inverted ? "inverted-mask" : "mask");
    }
}

// Finds Output by name rather than position; a plug-in without it reports false.
bool keys_into_alpha(const Frei0rFilter &filter) {
    const std::vector<Frei0rParameter> &parameters = filter.plugin().parameters();
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].name == kFrei0rOutputParameter)
            return filter.values()[i] == kFrei0rTransparentOutput;
    return false;
}
