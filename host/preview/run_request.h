// A whole-input run the page asks for, and the two command lines made from it: the one shown to
// the user, to type into a shell, and the one started. Both come from one list of words, each
// with its shown and its real form, so that the run does what the line shown says.
#ifndef ORMELT_HOST_PREVIEW_RUN_REQUEST_H
#define ORMELT_HOST_PREVIEW_RUN_REQUEST_H

#include <string>
#include <utility>
#include <vector>

#include "host/preview/preview_session.h"
#include "host/preview/preview_settings.h"

class FilterHost;

struct RunRequest {
    PreviewValues values;     // every track bar's and check box's, in table order
    std::string output_shown; // the output as the user reads it (see shown_path)
    std::string output_real;  // where that leads, links followed: what the run writes
    bool replace = false;     // the user said the files there may be replaced: -y
    // Keys with the frei0r plug-in at `frei0r_path`, its parameters that differ from what the
    // module's settings give set by name.
    bool frei0r = false;
    std::string frei0r_path{};
    std::vector<std::pair<std::string, std::string>> frei0r_params{};
};

struct RunCommand {
    std::string shown;                  // for a POSIX shell, in the folder the preview started in
    std::vector<std::string> arguments; // the program first, with --progress for the page
};

// The run of `request` with `filter`'s settings. The settings are given by name, the English one
// where there is one, and only those that differ from the filter's defaults; a control whose name
// would find another (a name given twice, or one that reads as an index) by its index. The line
// shown names the program, the input and the module as the user did (no module when it is the
// default one); the run is given them as loaded, the module always.
RunCommand run_command(const PreviewSettings &settings, const FilterHost &filter,
                       const RunRequest &request);

#endif
