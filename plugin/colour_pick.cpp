/*
 * Handles a double-click on the editor's image by reading the colour under the pointer from the
 * editor's cached YC image, converting it to RGB and writing it into the background-colour track
 * bars. It relies on the shared module_engine for the size of the last processed frame.
 */
#include "plugin/colour_pick.h"

#include <cstddef>
#include <cstdio>

#include "interface/settings_table.h"
#include "keying/engine_state.h"
#include "keying/trace.h"
#include "plugin/module_engine.h"

BOOL func_WndProc(HWND, UINT message, WPARAM, LPARAM lparam, void *editp, FILTER *fp) {
    if (message != WM_FILTER_MAIN_MOUSE_DBLCLK) return FALSE;
    const EXFUNC *services = fp->exfunc;
    if (services->is_filter_active(fp) == 0) return FALSE;
    // The low 16 bits of lparam are x and the next 16 are y; for example, 0x00C80064 gives x 100
    // and y 200.
    const int x = int(lparam & 0xFFFF);
    const int y = int((lparam >> 16) & 0xFFFF);
    // The cached image is as large as the last processed frame; nothing outside it may be read.
    ENGINE_STATE *engine = &module_engine;
    if (engine->first_frame || x >= engine->last_w || y >= engine->last_h) return FALSE;
    const int last_max_w = engine->last_max_w, last_h = engine->last_h;

    const int frame = services->get_frame(editp);
    // The cache is set to rows of last_max_w pixels, so pixel (x, y) sits at y * last_max_w + x;
    // with width 1920, (10, 2) is at 3850.
    services->set_ycp_filtering_cache_size(fp, last_max_w, last_h, 1, 0);
    int cache_w = 0, cache_h = 0;
    const PIXEL_YC *image =
        services->get_ycp_filtering_cache_ex(fp, editp, frame, &cache_w, &cache_h);
    if (image == nullptr) return FALSE;

    PIXEL picked;
    services->yc2rgb(&picked, image + ptrdiff_t(y) * last_max_w + x, 1);
    fp->track[TRACK_BG_R] = picked.r;
    fp->track[TRACK_BG_G] = picked.g;
    fp->track[TRACK_BG_B] = picked.b;
    services->filter_window_update(fp);

    if (trace_enabled()) {
        char line[160];
        const int length =
            std::snprintf(line, sizeof line, "frame:[%d]  x:%d  y:%d  => (%d, %d, %d)  %p\n", frame,
                          x, y, picked.r, picked.g, picked.b, static_cast<const void *>(image));
        // snprintf reports the untruncated length, so a longer line is cut to the 159 characters
        // the buffer holds.
        if (length > 0)
            trace_write(&engine->trace, line,
                        size_t(length) < sizeof line ? size_t(length) : sizeof line - 1);
    }
    return TRUE;
}
