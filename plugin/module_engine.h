// The editor module's engine: one engine state for the whole process, shared by the three
// callbacks, which the editor calls one at a time; and the frame callback that keys with it.
#ifndef ORMELT_PLUGIN_MODULE_ENGINE_H
#define ORMELT_PLUGIN_MODULE_ENGINE_H

#include "interface/filter.h"
#include "keying/engine_state.h"

// As at load until the first frame; func_exit gives its storage back.
extern ENGINE_STATE module_engine;

// Keys one frame of the editor with module_engine (keying/frame_keying.h).
BOOL func_proc(FILTER *fp, FILTER_PROC_INFO *fpip);

#endif
