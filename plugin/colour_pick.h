// The key-colour pick: a double-click on the editor's main-window image.
#ifndef ORMELT_PLUGIN_COLOUR_PICK_H
#define ORMELT_PLUGIN_COLOUR_PICK_H

#include "interface/filter.h"

// On WM_FILTER_MAIN_MOUSE_DBLCLK while the filter is on, sets the background colour's track bars
// to the colour under the pointer in the frame as it enters this filter, refreshes the settings
// window, writes a trace line and returns TRUE. Declines (FALSE, nothing changed or printed) every
// other message, and a click before any frame was processed, outside the last processed frame, or
// with no cached image.
BOOL func_WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void *editp, FILTER *fp);

#endif
