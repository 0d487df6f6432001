// `ormelt-host worker MODULE WxH`: one copy of the filter for a run with several jobs. Not for
// users: the run starts it with the descriptors the protocol names.
#include <cstdio>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/base/rgb_frame.h"
#include "host/cli/commands.h"
#include "host/run/worker_loop.h"

int worker_command(const std::vector<std::string> &args) {
    int w = 0, h = 0;
    char end = 0;
    if (args.size() != 2 || std::sscanf(args[1].c_str(), "%dx%d%c", &w, &h, &end) != 2 ||
        !frame_size_acceptable(w, h))
        throw usage_error("worker is started by run, with a MODULE and a frame size WxH");
    return serve_as_worker(args[0], w, h);
}
