// A pick over an area: the background colour becomes the area's per-channel median and each
// colour difference width the reach from that median to the area's 2nd and 98th percentiles
// (host/base/area_statistics.h), so the keyed range covers the area but for its stray pixels.
// A one-pixel area sets that pixel's colour, as a double-click does, with widths of 0.
//
// The editor's double-click goes to the filter, which knows its own settings; an area has no
// message of its own, so the host sets the track bars itself. It finds them by the texts of this
// project's settings table and refuses a filter whose table lacks them.
#ifndef ORMELT_HOST_EDITOR_AREA_PICK_H
#define ORMELT_HOST_EDITOR_AREA_PICK_H

#include <array>
#include <string>

#include "host/base/area_statistics.h"
#include "host/editor/filter_host.h"

struct PickBox {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// "X,Y,W,H", as the command line takes it.
std::string box_text(const PickBox &box);

// The key colour and widths an area with these spreads sets, each clamped to its track bar's
// range. Red, green, blue.
struct AreaKey {
    std::array<int, 3> colour{};
    std::array<int, 3> width{};
};
AreaKey area_key(const std::array<ChannelSpread, 3> &spread, const FilterHost &host);

// Whether the filter has the background colour and colour difference width track bars.
bool filter_takes_area_picks(const FilterHost &host);

// Picks over `box` of the frame processed last and sets the track bars. Throws a usage error for
// a filter without those track bars, for an empty box and for a box not wholly inside that
// frame; returns false, changing nothing, when the host kept no input of the frame.
bool pick_area(FilterHost &host, const PickBox &box);

#endif
