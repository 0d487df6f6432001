// Keys one frame of the editor with an engine state of the caller's.
#ifndef ORMELT_KEYING_FRAME_KEYING_H
#define ORMELT_KEYING_FRAME_KEYING_H

#include "interface/filter.h"

struct ENGINE_STATE;

// The work of the editor's func_proc on `engine`: converts ycp_edit to RGB with the editor's
// yc2rgb, keys every 4-connected region of background-coloured pixels of at least the range
// threshold, converts the result into ycp_temp with rgb2yc and exchanges the two pointers. Returns
// FALSE, with the frame and the pointers left as they were, for a geometry that cannot be valid or
// when working storage cannot be had. Takes the run pass wherever its tables fit, the plain pass
// elsewhere.
BOOL key_editor_frame(ENGINE_STATE *engine, FILTER *fp, FILTER_PROC_INFO *fpip);

// The two region passes, which key every frame alike: the plain pass takes any frame, the pass
// over row runs (region_runs.h) only frames where region_runs_fit.
enum KEYING_PASS {
    KEYING_PASS_PLAIN,
    KEYING_PASS_RUNS,
};

// key_editor_frame with the pass chosen by the caller; also FALSE, with nothing touched, for the
// run pass on a frame whose tables do not fit.
BOOL key_frame_by(ENGINE_STATE *engine, FILTER *fp, FILTER_PROC_INFO *fpip, KEYING_PASS pass);

#endif
