// ormelt-worker: `ormelt-host worker` alone, for the copies of the filter that `ormelt-host run
// --jobs N` starts. Linked without the libraries that only reading, writing and the preview need
// (FFmpeg's codecs and formats, the HTTP server): each worker then starts in a few milliseconds
// rather than spending a tenth of a second of processor time loading and relocating some 130
// libraries it never calls. The run starts it as `ormelt-worker worker MODULE WxH`.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/cli/commands.h"
#include "host/cli/reported_errors.h"
#include "host/cli/standard_streams.h"

int main(int argc, char **argv) {
    keep_standard_streams_open();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty() || args.front() != "worker") {
        std::cerr << "ormelt-worker: started by 'ormelt-host run' as 'ormelt-worker worker MODULE "
                     "WxH', not by hand\n";
        return EXIT_USAGE;
    }
    args.erase(args.begin());
    return with_errors_reported([&] { return worker_command(args); });
}
