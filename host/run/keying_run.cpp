/*
 * Names picks for messages and rejects picks outside the frame they name, with a usage error that
 * gives the frame's number and size.
 */
#include "host/run/keying_run.h"

#include <string>

#include "host/base/host_error.h"

std::string pick_text(const Pick &pick) {
    const std::string at = std::to_string(pick.x) + "," + std::to_string(pick.y);
    return pick.area
               ? "area pick " + at + "," + std::to_string(pick.w) + "," + std::to_string(pick.h)
               : "pick at " + at;
}

void check_pick_inside(const Pick &pick, int64_t frame, int w, int h) {
    const std::string where = " frame " + std::to_string(frame) + " (" + std::to_string(w) + "x" +
                              std::to_string(h) + ")";
    // An area may end exactly on the edge: x 1900 with w 20 passes on a 1920-wide frame, w 21
    // throws.
    if (pick.area) {
        // In 64 bits: a box's far edge may lie beyond what an int holds.
        if (int64_t(pick.x) + pick.w > w || int64_t(pick.y) + pick.h > h)
            throw usage_error(pick_text(pick) + " reaches outside" + where);
        return;
    }
    // A point is inside while x < w and y < h: on 1920x1080, 1919,1079 passes and 1920,0 throws.
    if (pick.x >= w || pick.y >= h)
        throw usage_error("pick " + std::to_string(pick.x) + "," + std::to_string(pick.y) +
                          " is outside frame " + std::to_string(frame) + " (" + std::to_string(w) +
                          "x" + std::to_string(h) + ")");
}
