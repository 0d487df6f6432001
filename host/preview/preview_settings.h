// What the preview's server is started with: the input and module as the user named them and as
// loaded, where the page may write, the program that runs, and where it listens.
#ifndef ORMELT_HOST_PREVIEW_PREVIEW_SETTINGS_H
#define ORMELT_HOST_PREVIEW_PREVIEW_SETTINGS_H

#include <cstddef>
#include <string>

struct PreviewSettings {
    std::string input;         // as the user gave it
    std::string input_path;    // absolute, for runs
    std::string module;        // as the user gave it; empty for the default
    std::string module_path;   // the module loaded
    std::string frei0r;        // the frei0r plug-in as the user gave it; empty for the default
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

#endif
