/*
 * Runs a filter's proc function once on a synthetic frame and records what it did. key_frame lays
 * the input out in an edit image whose rows are max_w pixels apart, installs recording
 * yc2rgb/rgb2yc services in a FakeEditor, and captures the filter's standard output. The
 * file-scope pointers and flag let those services report which buffer, and at what offset, each
 * call touched. They are set just before the proc call and `recorded` is cleared after it.
 * Afterwards the code checks whether the filter swapped ycp_edit and ycp_temp and reads the keyed
 * pixels from whichever buffer ended up as the edit image.
 */
#include "tests/support/engine_driver.h"
#include "host/editor/stdout_capture.h"

#include <cstddef>
#include <cstdint>

#include "host/editor/yc_convert.h"

namespace {

std::vector<ServiceCall> *recorded = nullptr;
const PIXEL_YC *edit_image = nullptr;
const PIXEL_YC *temp_image = nullptr;
size_t image_pixels = 0;

// Any pointer outside the edit buffer is reported as 't', with its offset taken from the start of
// temp.
ServiceCall describe(char service, const PIXEL_YC *yc, int count) {
    const bool in_edit = yc >= edit_image && yc < edit_image + image_pixels;
    return {service, in_edit ? 'e' : 't', yc - (in_edit ? edit_image : temp_image), count};
}
bool use_host_conversions = false;

BOOL recording_yc2rgb(PIXEL *out, const PIXEL_YC *in, int count) {
    recorded->push_back(describe('y', in, count));
    if (use_host_conversions) return yc2rgb(out, in, count);
    for (int i = 0; i < count; ++i)
        out[i] = carried_rgb(in[i]);
    return TRUE;
}

BOOL recording_rgb2yc(PIXEL_YC *out, const PIXEL *in, int count) {
    recorded->push_back(describe('r', out, count));
    if (use_host_conversions) return rgb2yc(out, in, count);
    for (int i = 0; i < count; ++i)
        out[i] = carried_yc(in[i]);
    return TRUE;
}

} // namespace

FrameResult key_frame(FILTER_PROC_FUNC func_proc, const FrameGeometry &g,
                      const std::vector<PIXEL> &input, const Settings &settings,
                      bool host_conversions) {
    FrameResult result;
    // Pixel counts in 64 bits: in a 32-bit process 65536 x 65536 would wrap to 0 in a size_t.
    const uint64_t claimed = g.max_w > 0 && g.max_h > 0 ? uint64_t(g.max_w) * uint64_t(g.max_h) : 0;
    // Geometries beyond the test's memory get token images: the engine must not touch them.
    const size_t capacity = claimed > (uint64_t(1) << 26) ? 1 : size_t(claimed);
    std::vector<PIXEL_YC> edit(capacity + 1, outside_marker());
    std::vector<PIXEL_YC> temp(capacity + 1, outside_marker());
    // For token images max_w * h exceeds capacity, so input is neither copied in nor read back.
    const bool fits = g.w > 0 && g.h > 0 && g.w <= g.max_w && g.h <= g.max_h &&
                      uint64_t(g.max_w) * uint64_t(g.h) <= capacity;
    if (fits)
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                PIXEL p = input[size_t(y) * g.w + x];
                edit[size_t(y) * g.max_w + x] = host_conversions ? PIXEL_YC{} : carried_yc(p);
                if (host_conversions) rgb2yc(&edit[size_t(y) * g.max_w + x], &p, 1);
            }

    FakeEditor editor;
    editor.services.yc2rgb = recording_yc2rgb;
    editor.services.rgb2yc = recording_rgb2yc;
    editor.settings = settings;
    FILTER_PROC_INFO fpip = frame_info(edit.data(), temp.data(), g);

    recorded = &result.calls;
    edit_image = edit.data();
    temp_image = temp.data();
    image_pixels = edit.size();
    use_host_conversions = host_conversions;
    result.trace = capture_stdout([&] { result.returned = func_proc(&editor.fp, &fpip); });
    recorded = nullptr;

    // Counts as an exchange only if both pointers were swapped, not if just one was reassigned.
    result.exchanged = fpip.ycp_edit == temp.data() && fpip.ycp_temp == edit.data();
    const std::vector<PIXEL_YC> &keyed = result.exchanged ? temp : edit;
    if (fits && result.returned)
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                PIXEL_YC yc = keyed[size_t(y) * g.max_w + x];
                PIXEL p;
                if (host_conversions)
                    yc2rgb(&p, &yc, 1);
                else
                    p = carried_rgb(yc);
                result.pixels.push_back(p);
            }
    // result.edit is whichever buffer ycp_edit points to after the call.
    result.edit = result.exchanged ? temp : edit;
    result.temp = result.exchanged ? edit : temp;
    return result;
}
