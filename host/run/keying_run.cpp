#include "host/run/keying_run.h"

#include <string>

#include "host/base/host_error.h"

void check_pick_inside(const Pick &pick, int64_t frame, int w, int h) {
    if (pick.x >= w || pick.y >= h)
        throw usage_error("pick " + std::to_string(pick.x) + "," + std::to_string(pick.y) +
                          " is outside frame " + std::to_string(frame) + " (" + std::to_string(w) +
                          "x" + std::to_string(h) + ")");
}
