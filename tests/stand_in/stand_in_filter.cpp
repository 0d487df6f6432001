// A second filter with the editor's interface, unlike Ormelt in every setting, so that the host is
// seen to take everything from the table. Adds the Shift-JIS-named track bar "明るさ" (brightness,
// -100 to 100) to red, inverts with the check box "反転", and on a pick stores the picked red in
// the track bar "Level". Built in variants that are broken in one way each. STAND_IN_FRAME_DELAY_MS
// in the environment makes every frame take that long, for tests that interrupt a run (from the
// Nth call on, counted from 1, with STAND_IN_FRAME_DELAY_FROM_CALL=N); STAND_IN_CRASH_AT_FRAME=N
// makes the Nth call end in a segmentation fault, after starting the shell command
// STAND_IN_CHILD_AT_CRASH where given; STAND_IN_TRACE_BYTES=N adds a line of N - 1 dots to the
// trace of every frame; STAND_IN_PICK_LEVEL=N makes a pick set "Level" to N, in range or not.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <spawn.h>
extern char **environ;
#endif

#include "interface/filter.h"

#if defined(_WIN32)
#define STAND_IN_EXPORT extern "C" __declspec(dllexport)
#else
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

int clamp_level(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

int calls = 0;

[[maybe_unused]] BOOL proc(FILTER *fp, FILTER_PROC_INFO *fpip) {
    ++calls;
    if (const char *crash = std::getenv("STAND_IN_CRASH_AT_FRAME"))
        if (std::atoi(crash) == calls) {
#if !defined(_WIN32)
            if (const char *command = std::getenv("STAND_IN_CHILD_AT_CRASH")) {
                const char *argv[] = {"sh", "-c", command, nullptr};
                pid_t child = 0;
                posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv),
                            environ);
            }
#endif
            std::raise(SIGSEGV);
        }
    const char *delay_from = std::getenv("STAND_IN_FRAME_DELAY_FROM_CALL");
    if (const char *delay = std::getenv("STAND_IN_FRAME_DELAY_MS"))
        if (!delay_from || calls >= std::atoi(delay_from))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    if (const char *trace = std::getenv("STAND_IN_TRACE_BYTES"))
        if (std::atoi(trace) > 0)
            std::printf("%s\n", std::string(size_t(std::atoi(trace) - 1), '.').c_str());
    PIXEL pixel;
    for (int y = 0; y < fpip->h; ++y)
        for (int x = 0; x < fpip->w; ++x) {
            const long at = long(y) * fpip->max_w + x;
            fp->exfunc->yc2rgb(&pixel, fpip->ycp_edit + at, 1);
            pixel.r = (unsigned char)clamp_level(pixel.r + fp->track[0]);
            if (fp->check[0]) {
                pixel.r = (unsigned char)(255 - pixel.r);
                pixel.g = (unsigned char)(255 - pixel.g);
                pixel.b = (unsigned char)(255 - pixel.b);
            }
            fp->exfunc->rgb2yc(fpip->ycp_temp + at, &pixel, 1);
        }
    PIXEL_YC *swap = fpip->ycp_edit;
    fpip->ycp_edit = fpip->ycp_temp;
    fpip->ycp_temp = swap;
    std::printf("stand-in %dx%d stride %d\n", fpip->w, fpip->h, fpip->max_w);
    return TRUE;
}

BOOL exit_filter(FILTER *) {
    std::printf("stand-in exit\n");
    return TRUE;
}

BOOL wndproc(HWND, UINT message, WPARAM, LPARAM lparam, void *editp, FILTER *fp) {
    if (message != WM_FILTER_MAIN_MOUSE_DBLCLK) return FALSE;
    const int x = int(lparam & 0xFFFF), y = int((lparam >> 16) & 0xFFFF);
    const int frame = fp->exfunc->get_frame(editp);
    // A cache narrower than the host's stride: rows come this far apart.
    fp->exfunc->set_ycp_filtering_cache_size(fp, 33, 40, 1, 0);
    int w = 0, h = 0;
    const PIXEL_YC *image = fp->exfunc->get_ycp_filtering_cache_ex(fp, editp, frame, &w, &h);
    if (!image || x >= w || y >= h) return FALSE;
    PIXEL pixel;
    fp->exfunc->yc2rgb(&pixel, image + y * 33 + x, 1);
    fp->track[1] = pixel.r;
    if (const char *level = std::getenv("STAND_IN_PICK_LEVEL")) fp->track[1] = std::atoi(level);
    fp->exfunc->filter_window_update(fp);
    std::printf("stand-in pick frame %d at %d,%d red %d\n", frame, x, y, pixel.r);
    return TRUE;
}

const char *const track_names[] = {"\x96\xBE\x82\xE9\x82\xB3", "Level"}; // 明るさ
const int track_defaults[] = {0, 10};
const int track_minima[] = {-100, 0};
const int track_maxima[] = {100, 255};
const char *const check_names[] = {"\x94\xBD\x93\x5D"}; // 反転
const int check_defaults[] = {0};

FILTER_DLL table = {
    FILTER_FLAG_MAIN_MESSAGE | FILTER_FLAG_EX_INFORMATION,
    "Stand-in",
    2,
    track_names,
    track_defaults,
    track_minima,
    track_maxima,
    1,
    check_names,
    check_defaults,
#ifdef STAND_IN_NULL_PROC
    nullptr,
#else
    proc,
#endif
    exit_filter,
    nullptr,
    nullptr,
    wndproc,
    "A filter for testing the host",
    {},
};

} // namespace

#ifndef STAND_IN_NO_EXPORT
STAND_IN_EXPORT FILTER_DLL *GetFilterTable() {
    return &table;
}
#else
STAND_IN_EXPORT FILTER_DLL *SomethingElse() {
    return &table;
}
#endif
