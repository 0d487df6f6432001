// The values of the filter's track bars and check boxes, as the editor holds them; indices are
// those of interface/settings_table.h.
#ifndef ORMELT_TESTS_FILTER_SETTINGS_H
#define ORMELT_TESTS_FILTER_SETTINGS_H

#include <array>

#include "interface/settings_table.h"

// By default the filter's defaults.
struct Settings {
    std::array<int, kTrackCount> track = settings_column(track_rows, &TRACK_ROW::default_value);
    std::array<int, kCheckCount> check = settings_column(check_rows, &CHECK_ROW::default_value);
};

#endif
