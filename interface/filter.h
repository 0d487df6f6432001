/*
 * The editor's filter plug-in interface, as far as Ormelt uses it.
 *
 * Contract:
 * - The editor loads the module by file name and calls GetFilterTable(), which returns a pointer to
 *   the filter's static FILTER_DLL, valid while the module is loaded. The editor never writes it.
 * - From that table the editor builds its own FILTER record: the table's fields, followed by the
 *   current control values (`track`, `check`) and the editor's services (`exfunc`). The editor owns
 *   the record and its arrays; the filter writes only `track` entries, from a pick.
 * - Per frame the editor calls func_proc(fp, fpip). `ycp_edit` holds the frame, `ycp_temp` is a
 *   scratch image of the same capacity; rows of both lie `max_w` pixels apart and a frame uses the
 *   first `w` pixels of `h` rows. After the call the editor takes the frame from `ycp_edit`, so a
 *   filter that writes its result into `ycp_temp` exchanges the two pointers.
 * - Callbacks are called one at a time from one thread, never after func_exit. Each returns TRUE
 *   when it did its work and FALSE when it declined.
 *
 * The header compiles as C and as C++. On Windows it takes the platform's own types; elsewhere it
 * declares small stand-ins with the same meaning, so a host on any platform needs this file alone.
 */
#ifndef ORMELT_INTERFACE_FILTER_H
#define ORMELT_INTERFACE_FILTER_H

#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#else
typedef int BOOL;
typedef unsigned int UINT;
typedef void *HWND;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef WM_USER
#define WM_USER 0x0400
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One RGB pixel of the editor: bytes in the order blue, green, red. */
typedef struct {
    unsigned char b;
    unsigned char g;
    unsigned char r;
} PIXEL;

/* One pixel in the editor's YC format: y from 0 (black) to 4096 (white), cb and cr from -2048 to
 * 2048. Filters hand these to the editor's conversions and never interpret them. */
typedef struct {
    short y;
    short cb;
    short cr;
} PIXEL_YC;

typedef struct {
    PIXEL_YC *ycp_edit;
    PIXEL_YC *ycp_temp;
    int w;
    int h;
    int max_w;
    int max_h;
} FILTER_PROC_INFO;

struct FILTER;

/* The editor's services. Results the filter does not rely on may be ignored. */
typedef struct {
    /* Current frame number of the edit. */
    int (*get_frame)(void *editp);
    /* Non-zero while the filter is switched on. */
    BOOL (*is_filter_active)(struct FILTER *fp);
    /* Shows the current `track` and `check` values in the settings window. */
    BOOL (*filter_window_update)(struct FILTER *fp);
    /* Converts `count` pixels between the two formats. */
    BOOL (*yc2rgb)(PIXEL *out, const PIXEL_YC *in, int count);
    BOOL (*rgb2yc)(PIXEL_YC *out, const PIXEL *in, int count);
    /* Sizes the cache of this filter's input images: width, height, frame count, flag 0. */
    BOOL (*set_ycp_filtering_cache_size)(struct FILTER *fp, int w, int h, int frames, int flag);
    /* Frame `frame` as it enters this filter, rows the cache width apart; writes that frame's
     * width and height. NULL when the editor has no such image. */
    PIXEL_YC *(*get_ycp_filtering_cache_ex)(struct FILTER *fp, void *editp, int frame, int *w,
                                            int *h);
} EXFUNC;

typedef BOOL (*FILTER_PROC_FUNC)(struct FILTER *fp, FILTER_PROC_INFO *fpip);
typedef BOOL (*FILTER_EXIT_FUNC)(struct FILTER *fp);
typedef BOOL (*FILTER_INIT_FUNC)(struct FILTER *fp);
typedef BOOL (*FILTER_UPDATE_FUNC)(struct FILTER *fp, int status);
typedef BOOL (*FILTER_WNDPROC_FUNC)(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                    void *editp, struct FILTER *fp);

/* Main-window messages, this one among them, reach func_WndProc. */
#define FILTER_FLAG_MAIN_MESSAGE 0x40000000
/* The editor shows `information` as the filter's information text. */
#define FILTER_FLAG_EX_INFORMATION 0x00040000

/* A double-click on the main window's image; lparam holds x in its low 16 bits, y in its high. */
#define WM_FILTER_MAIN_MOUSE_DBLCLK (WM_USER + 126)

/* The filter's description. Texts are Shift-JIS byte strings. */
typedef struct {
    int flag;
    const char *name;
    int track_n;
    const char *const *track_name;
    const int *track_default;
    const int *track_s; /* minima */
    const int *track_e; /* maxima */
    int check_n;
    const char *const *check_name;
    const int *check_default;
    FILTER_PROC_FUNC func_proc;
    FILTER_EXIT_FUNC func_exit;
    FILTER_INIT_FUNC func_init;
    FILTER_UPDATE_FUNC func_update;
    FILTER_WNDPROC_FUNC func_WndProc;
    const char *information;
    void *reserved[8]; /* zero */
} FILTER_DLL;

/* The editor's record of a loaded filter: the table's fields, then what the editor holds for it. */
typedef struct FILTER {
    int flag;
    const char *name;
    int track_n;
    const char *const *track_name;
    const int *track_default;
    const int *track_s;
    const int *track_e;
    int check_n;
    const char *const *check_name;
    const int *check_default;
    FILTER_PROC_FUNC func_proc;
    FILTER_EXIT_FUNC func_exit;
    FILTER_INIT_FUNC func_init;
    FILTER_UPDATE_FUNC func_update;
    FILTER_WNDPROC_FUNC func_WndProc;
    const char *information;
    int *track; /* current track-bar values, track_n of them */
    int *check; /* current check-box values, check_n of them; non-zero means on */
    EXFUNC *exfunc;
    HWND hwnd;
} FILTER;

/* The module's one export, looked up by this name. */
typedef FILTER_DLL *(*GET_FILTER_TABLE_FUNC)(void);
#define FILTER_TABLE_EXPORT_NAME "GetFilterTable"

#ifdef __cplusplus
}
#endif

#endif
