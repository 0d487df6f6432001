// Shutdown: the editor is done with the filter.
#ifndef ORMELT_PLUGIN_LIFECYCLE_H
#define ORMELT_PLUGIN_LIFECYCLE_H

#include "interface/filter.h"

// Gives the working storage back. A later frame takes fresh storage, so a stray call after this
// one, or a second one, is harmless. Returns TRUE.
BOOL func_exit(FILTER *fp);

#endif
