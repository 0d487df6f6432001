// The preview's HTTP side: one page and a few calls that read and change a PreviewSession, start a
// whole-input run, and follow it.
#ifndef ORMELT_HOST_PREVIEW_PREVIEW_SERVER_H
#define ORMELT_HOST_PREVIEW_PREVIEW_SERVER_H

#include <cstddef>
#include <string>
#include <vector>

namespace httplib {
class Server;
}
class PreviewSession;
class ExportJob;
class FilterHost;
struct PreviewValues;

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
    std::string token;         // what every request must carry; empty when listening on loopback
    // Bytes of frame replies made and not yet read by their clients, at most; beyond, a frame
    // request is answered "busy" (503) until clients catch up.
    size_t frame_bytes_waiting = size_t(512) << 20;
};

// True for the addresses that only this machine can reach: 127.0.0.0/8, ::1, ::ffff:127.x.y.z
// (as addresses, however written) and "localhost".
bool is_loopback_address(const std::string &address);

// The names a browser may give in the Host header to reach a server listening on `listen`: the
// address as given; the loopback names when it is loopback; every address of this machine's
// interfaces and its host name when it is a wildcard address (0.0.0.0, ::). Addresses in their
// usual form, IPv6 without brackets; names in lower case.
std::vector<std::string> served_names(const std::string &listen);

// True when `host`, a Host header, is one of `names` and names `port`: with ":port", or without
// when the port is 80, as browsers leave it out then.
bool host_names_server(const std::string &host, const std::vector<std::string> &names, int port);

// A new token for a server that other machines reach: 128 bits from the system's random source,
// in hexadecimal.
std::string access_token();

// Adds the page and its calls to `server`. Every call to `session` holds one lock. A request must
// name the server in its Host header, carry the token when there is one (in the X-Ormelt-Token
// header, or as the "token" parameter), and carry the X-Ormelt-Request header when it changes
// anything. Throws HostError when `settings` listen beyond loopback without a token.
void add_preview_routes(httplib::Server &server, PreviewSession &session, ExportJob &exports,
                        const PreviewSettings &settings);

// The run command line that keys the whole input with `values`, as a user would type it: the
// settings that differ from the filter's defaults, by name.
std::string run_command_line(const PreviewSettings &settings, const FilterHost &filter,
                             const PreviewValues &values, const std::string &output_shown);

#endif
