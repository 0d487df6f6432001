// Ormelt's editor module and Ormelt's frei0r plug-in key alike with the same seven settings: the
// module's track bars and check boxes (interface/settings_table.h) are the plug-in's first seven
// parameters in its own units. This carries values from one to the other, so that a run or the
// preview can switch to the plug-in, for what only the plug-in does, with the module's settings
// kept.
#ifndef ORMELT_HOST_EDITOR_FREI0R_BRIDGE_H
#define ORMELT_HOST_EDITOR_FREI0R_BRIDGE_H

#include <string>
#include <vector>

#include "host/editor/frei0r_host.h"

// The plug-in's parameter that chooses what it outputs, and the choice that keys into alpha.
extern const char *const kFrei0rOutputParameter;
extern const char *const kFrei0rTransparentOutput;

// Sets the plug-in's key colour, tolerances, replacement colour, minimum region and output from
// the module's track and check values (in table order). Only the settings that differ from the
// module's defaults (`default_tracks`, `default_checks`) are carried, so that the plug-in's own
// values for the rest stay. Throws a usage error for a plug-in that is not Ormelt's.
void carry_module_settings(const std::vector<int> &tracks, const std::vector<int> &checks,
                           const std::vector<int> &default_tracks,
                           const std::vector<int> &default_checks, Frei0rFilter &filter);

// Whether the plug-in's output is set to key into alpha.
bool keys_into_alpha(const Frei0rFilter &filter);

#endif
