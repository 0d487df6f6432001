// Drives an engine's func_proc the way the editor does: one capacity for both images, rows
// `stride` pixels apart, the result taken from ycp_edit after the call. Records the service calls.
#ifndef ORMELT_TESTS_ENGINE_DRIVER_H
#define ORMELT_TESTS_ENGINE_DRIVER_H

#include <cstddef>
#include <string>
#include <vector>

#include "interface/filter.h"
#include "tests/support/fake_editor.h"
#include "tests/support/filter_settings.h"
#include "tests/support/pixel_frames.h"

struct ServiceCall {
    char service;       // 'y' for yc2rgb, 'r' for rgb2yc
    char image;         // the YC image passed: 'e' the frame's ycp_edit, 't' its ycp_temp
    ptrdiff_t yc_index; // pixel index of the YC pointer within that image
    int count;
};

struct FrameResult {
    BOOL returned = FALSE;
    bool exchanged = false;
    std::vector<PIXEL> pixels;      // w x h, read from ycp_edit after the call
    std::vector<PIXEL_YC> edit;     // whole ycp_edit image after the call (capacity pixels)
    std::vector<PIXEL_YC> temp;     // whole ycp_temp image after the call
    std::string trace;              // standard output during the call
    std::vector<ServiceCall> calls; // conversions, in order
};

// Keys `input` (w x h pixels, rows of w) in a frame of `geometry`. The images are filled outside
// the frame with a marker value, so that stray reads and writes show. With `host_conversions` the
// frame goes through the editor's real YC conversions; otherwise RGB rides in the YC values.
FrameResult key_frame(FILTER_PROC_FUNC func_proc, const FrameGeometry &geometry,
                      const std::vector<PIXEL> &input, const Settings &settings = Settings(),
                      bool host_conversions = false);

#endif
