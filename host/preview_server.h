// The preview's HTTP side: one page and a few calls that read and change a PreviewSession, start a
// whole-input run, and follow it.
#ifndef ORMELT_HOST_PREVIEW_SERVER_H
#define ORMELT_HOST_PREVIEW_SERVER_H

#include <string>
#include <vector>

namespace httplib {
class Server;
}
class PreviewSession;
class ExportJob;

struct PreviewSettings {
    std::string input;         // as the user gave it
    std::string input_path;    // absolute, for runs
    std::string module;        // as the user gave it; empty for the default
    std::string module_path;   // the module loaded
    std::string output_folder; // where the page may write
    std::string program;       // this program, to start runs with
    std::string program_shown; // this program as the shown command line names it
    std::string listen;        // the address listened on
    int port = 0;              // the port listened on
};

// True for the addresses that only this machine can reach.
bool is_loopback_address(const std::string &address);

// Adds the page and its calls to `server`. Every call to `session` holds one lock.
void add_preview_routes(httplib::Server &server, PreviewSession &session, ExportJob &exports,
                        const PreviewSettings &settings);

// The run command line that keys the whole input with the given values, as a user would type it:
// the settings that differ from the defaults, by name.
std::string run_command_line(const PreviewSettings &settings, const PreviewSession &session,
                             const std::string &output_shown);

#endif
