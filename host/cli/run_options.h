// The command line of `ormelt-host run`, parsed but not yet checked against a module or an input.
#ifndef ORMELT_HOST_CLI_RUN_OPTIONS_H
#define ORMELT_HOST_CLI_RUN_OPTIONS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/run/keying_run.h"

// What becomes of an output that is there already.
enum class Replacing {
    ask,    // on a terminal; refused elsewhere
    always, // -y
    never,  // -n
};

struct RunOptions {
    std::string input;
    std::string output;
    std::string module;                                      // empty: ormelt.auf beside the program
    std::string trace;                                       // empty: standard output
    std::vector<std::pair<std::string, std::string>> tracks; // name or index, value
    std::vector<std::pair<std::string, std::string>> checks;
    // The frei0r plug-in's parameters, by its names or indices: asking for one, or for
    // `transparent`, runs the plug-in instead of the module.
    std::vector<std::pair<std::string, std::string>> params;
    std::string filter; // "module", "frei0r", or empty: chosen by what is asked
    std::string frei0r; // the plug-in; empty: frei0r/ormelt.so beside the program
    bool transparent = false;
    std::vector<Pick> picks;
    int64_t first_frame = 0;
    int64_t last_frame = -1; // -1: to the end
    int jobs = 0; // copies of the filter keying at once; 0: as many as the machine has cores for
    Replacing replacing = Replacing::ask;
    bool progress_lines = false;
    bool help = false;
};

// Whether the run keys with the frei0r plug-in rather than the module: when asked by --filter, or
// when a setting only the plug-in has, or transparency, is asked. Throws a usage error for a
// request the chosen filter cannot follow.
bool runs_frei0r(const RunOptions &options);

// Throws a usage error for anything it cannot parse.
RunOptions parse_run_options(const std::vector<std::string> &args);

extern const char *const kRunHelp;
// kRunHelp, then Ormelt's settings by their names.
std::string run_help();

// on/off, 1/0, true/false, yes/no, in any case.
bool parse_switch(const std::string &text, const std::string &what);

#endif
