// The command lines that key as the host's frei0r run does, in FFmpeg and in MLT's melt, for a
// POSIX shell: every word quoted as it needs, file names that an option or a protocol could be
// read from made plain (FFmpeg's "file:", melt's "./"), and the output's codec as the host writes
// it. What a line cannot say exactly is said in a note, or the line is left out with the reason.
#ifndef ORMELT_HOST_PREVIEW_FREI0R_COMMANDS_H
#define ORMELT_HOST_PREVIEW_FREI0R_COMMANDS_H

#include <string>
#include <vector>

#include "host/editor/frei0r_host.h"

struct Frei0rCommandLines {
    std::string ffmpeg; // empty when it cannot be given (see notes)
    std::string melt;   // empty when it cannot be given (see notes)
    std::vector<std::string> notes;
};

struct Frei0rCommandRequest {
    std::string input;  // as the user names it, from the folder the lines run in
    std::string output; // likewise
    int width = 0;      // of the input's frames
    bool transparent = false;
};

Frei0rCommandLines frei0r_command_lines(const Frei0rFilter &filter,
                                        const Frei0rCommandRequest &request);

#endif
