// What keying the frames of a run needs besides the frames: the filter as the editor holds it, the
// double-clicks to deliver on the frames they name, and how the run hears of each pick and of a
// request to stop. The same for every way of keeping the frames.
#ifndef ORMELT_HOST_RUN_KEYING_RUN_H
#define ORMELT_HOST_RUN_KEYING_RUN_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/editor/filter_host.h"

// A double-click at x,y, or with `area`, an area pick over the box at x,y of w x h.
struct Pick {
    int x = 0;
    int y = 0;
    int64_t frame = -1; // -1: the first frame of the run
    bool area = false;
    int w = 0;
    int h = 0;
};

// "pick at X,Y" or "area pick X,Y,W,H", as messages name them.
std::string pick_text(const Pick &pick);

struct KeyingRun {
    FilterHost &host;
    std::multimap<int64_t, Pick> &picks; // by frame; each is forgotten once delivered
    // What a pick on `frame` did: whether the filter took it, and the tracks before it.
    std::function<void(const Pick &pick, int64_t frame, bool taken, const std::vector<int> &before)>
        picked;
    // Throws when the run is to stop; called before each frame.
    std::function<void()> check_stop;
};

// Throws a usage error for a pick, or any part of an area, outside a w x h frame.
void check_pick_inside(const Pick &pick, int64_t frame, int w, int h);

// Picks delivered on the frame they name: the frame as the editor shows it first, then each
// double-click, reported to the run. `show` processes the frame, w x h, once; `pick` delivers one
// and says whether the filter took it.
template <typename Show, typename PickOne>
void deliver_picks(KeyingRun &run, int64_t number, int w, int h, Show show, PickOne pick) {
    const auto [begin, end] = run.picks.equal_range(number);
    if (begin == end) return;
    show();
    for (auto it = begin; it != end; ++it) {
        check_pick_inside(it->second, number, w, h);
        std::vector<int> before;
        for (size_t i = 0; i < run.host.tracks().size(); ++i)
            before.push_back(run.host.track(int(i)));
        const bool taken = pick(it->second);
        run.picked(it->second, number, taken, before);
    }
    run.picks.erase(begin, end);
}

#endif
