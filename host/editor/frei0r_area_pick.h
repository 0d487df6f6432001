// An area pick on Ormelt's frei0r plug-in: the soft key one box sets (rgba_keying/soft_key_pick.h)
// written into the plug-in's parameters by their names, as any frei0r host sets them. The
// plug-in takes no double-click, so the host measures the box itself, on the frame the plug-in
// is about to key, in the plug-in's own chroma matrix.
#ifndef ORMELT_HOST_EDITOR_FREI0R_AREA_PICK_H
#define ORMELT_HOST_EDITOR_FREI0R_AREA_PICK_H

#include <string>
#include <vector>

#include "host/base/rgb_frame.h"
#include "host/editor/area_pick.h"
#include "host/editor/frei0r_host.h"
#include "rgba_keying/soft_key_pick.h"

struct Frei0rSetting {
    std::string name;
    std::string value; // in the forms Frei0rFilter::set takes
};

// The parameters a pick sets, by name: key colour, distance, inner and outer limit, shadow,
// spill removal.
std::vector<Frei0rSetting> frei0r_pick_settings(const SoftKeyPick &pick);

// The parameters a pick sets that the plug-in lacks, by name; none for a plug-in that takes it.
std::vector<std::string> frei0r_pick_missing(const Frei0rPlugin &plugin);

// Picks over `box` of `frame` (red, green, blue, or the editor's order where `frame.bgr`) and
// sets the filter's parameters; returns what it set. Throws a usage error, changing nothing, for a
// plug-in that lacks a parameter it sets, an empty box and a box not wholly inside the frame.
std::vector<Frei0rSetting> pick_area_for_frei0r(const RgbFrame &frame, const PickBox &box,
                                                Frei0rFilter &filter);

#endif
