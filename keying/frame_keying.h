// The per-frame callback: keys one frame of the editor.
#ifndef ORMELT_KEYING_FRAME_KEYING_H
#define ORMELT_KEYING_FRAME_KEYING_H

#include "plugin/filter.h"

// Converts ycp_edit to RGB with the editor's yc2rgb, keys every 4-connected region of
// background-coloured pixels of at least the range threshold, converts the result into ycp_temp
// with rgb2yc and exchanges the two pointers. Returns FALSE, with the frame and the pointers left
// as they were, for a geometry that cannot be valid or when working storage cannot be had.
BOOL func_proc(FILTER *fp, FILTER_PROC_INFO *fpip);

#endif
