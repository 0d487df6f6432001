/*
 * Owns the process-wide engine state and hands each editor frame to the keyer with it.
 */
#include "plugin/module_engine.h"

#include "keying/frame_keying.h"

ENGINE_STATE module_engine;

BOOL func_proc(FILTER *fp, FILTER_PROC_INFO *fpip) {
    return key_editor_frame(&module_engine, fp, fpip);
}
