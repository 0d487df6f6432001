// What the editor sees of the filter: its one export and the table that the export returns, whose
// settings come from the rows in settings_table.h.
#include "interface/filter.h"
#include "interface/settings_table.h"
#include "plugin/colour_pick.h"
#include "plugin/lifecycle.h"
#include "plugin/module_engine.h"

#ifdef _WIN32
#define ORMELT_EXPORT __declspec(dllexport)
#else
#define ORMELT_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// The columns of the settings rows, as the editor reads them.
constexpr auto track_names = settings_column(track_rows, &TRACK_ROW::name);
constexpr auto track_default = settings_column(track_rows, &TRACK_ROW::default_value);
constexpr auto track_s = settings_column(track_rows, &TRACK_ROW::minimum);
constexpr auto track_e = settings_column(track_rows, &TRACK_ROW::maximum);
constexpr auto check_names = settings_column(check_rows, &CHECK_ROW::name);
constexpr auto check_default = settings_column(check_rows, &CHECK_ROW::default_value);

const char information[] = "Ormelt version " ORMELT_VERSION " by the Ormelt developers";

const FILTER_DLL filter_table = {
    FILTER_FLAG_MAIN_MESSAGE | FILTER_FLAG_EX_INFORMATION,
    "Ormelt",
    kTrackCount,
    track_names.data(),
    track_default.data(),
    track_s.data(),
    track_e.data(),
    kCheckCount,
    check_names.data(),
    check_default.data(),
    func_proc,
    func_exit,
    nullptr, // func_init: settings are read afresh at every frame
    nullptr, // func_update
    func_WndProc,
    information,
    {},
};

} // namespace

// The editor's interface hands the table out as a writable pointer; the editor never writes it.
extern "C" ORMELT_EXPORT FILTER_DLL *GetFilterTable(void) {
    return const_cast<FILTER_DLL *>(&filter_table);
}
