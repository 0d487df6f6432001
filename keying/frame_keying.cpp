#include "keying/frame_keying.h"

#include <cstddef>

#include "keying/engine_state.h"
#include "keying/pixel_classify.h"
#include "keying/region_fill.h"
#include "keying/region_runs.h"
#include "keying/trace.h"
#include "keying/working_storage.h"
#include "interface/settings_table.h"

namespace {

bool geometry_valid(const FILTER_PROC_INFO *fpip) {
    return fpip->w >= 0 && fpip->h >= 0 && fpip->max_w >= 0 && fpip->w <= fpip->max_w &&
           fpip->h <= fpip->max_h;
}

void take_snapshot(const FILTER *fp, const FILTER_PROC_INFO *fpip) {
    bg_r = static_cast<unsigned char>(fp->track[TRACK_BACKGROUND_R]);
    bg_g = static_cast<unsigned char>(fp->track[TRACK_BACKGROUND_G]);
    bg_b = static_cast<unsigned char>(fp->track[TRACK_BACKGROUND_B]);
    diff_r = static_cast<unsigned char>(fp->track[TRACK_TOLERANCE_R]);
    diff_g = static_cast<unsigned char>(fp->track[TRACK_TOLERANCE_G]);
    diff_b = static_cast<unsigned char>(fp->track[TRACK_TOLERANCE_B]);
    repl_r = static_cast<unsigned char>(fp->track[TRACK_REPLACEMENT_R]);
    repl_g = static_cast<unsigned char>(fp->track[TRACK_REPLACEMENT_G]);
    repl_b = static_cast<unsigned char>(fp->track[TRACK_REPLACEMENT_B]);
    range_threshold = fp->track[TRACK_RANGE_THRESHOLD];
    binary_display = fp->check[CHECK_BINARY_DISPLAY];
    binary_invert = fp->check[CHECK_BINARY_INVERT];
    last_w = fpip->w;
    last_h = fpip->h;
    last_max_w = fpip->max_w;
}

// Classification writes every label of the frame, so it also serves as the clearing pass.
void classify(int w, int h, int stride) {
    const COLOUR_BOX box = colour_box_from_settings();
    for (int y = 0; y < h; ++y)
        classify_row(src_rgb + ptrdiff_t(y) * stride, label_map + ptrdiff_t(y) * w, w, &box);
}

PIXEL make_pixel(unsigned char r, unsigned char g, unsigned char b) {
    PIXEL p;
    p.r = r;
    p.g = g;
    p.b = b;
    return p;
}

PIXEL keyed_colour() {
    if (!binary_display) return make_pixel(repl_r, repl_g, repl_b);
    return binary_invert ? make_pixel(255, 255, 255) : make_pixel(0, 0, 0);
}

// Only with binary display.
PIXEL kept_colour() {
    return binary_invert ? make_pixel(0, 0, 0) : make_pixel(255, 255, 255);
}

void compose(int w, int h, int stride) {
    const PIXEL keyed = keyed_colour(), kept = kept_colour();
    for (int y = 0; y < h; ++y) {
        const PIXEL *src = src_rgb + ptrdiff_t(y) * stride;
        PIXEL *dst = dst_rgb + ptrdiff_t(y) * stride;
        const signed char *labels = label_map + ptrdiff_t(y) * w;
        for (int x = 0; x < w; ++x) {
            if (labels[x] == LABEL_KEYED)
                dst[x] = keyed;
            else
                dst[x] = binary_display ? kept : src[x];
        }
    }
}

// The plain pass, step by step over the whole frame.
void key_by_fill(const EXFUNC *services, const FILTER_PROC_INFO *fpip) {
    const int w = last_w, h = last_h, stride = last_max_w;
    for (int y = 0; y < h; ++y)
        services->yc2rgb(src_rgb + ptrdiff_t(y) * stride, fpip->ycp_edit + ptrdiff_t(y) * stride,
                         w);
    classify(w, h, stride);
    group_regions();
    trace_flush();
    compose(w, h, stride);
    for (int y = 0; y < h; ++y)
        services->rgb2yc(fpip->ycp_temp + ptrdiff_t(y) * stride, dst_rgb + ptrdiff_t(y) * stride,
                         w);
}

// The same result over runs. Each row is classified and joined while its pixels are still in the
// cache from yc2rgb, and composed right before rgb2yc reads it.
void key_by_runs(const EXFUNC *services, const FILTER_PROC_INFO *fpip) {
    const int w = last_w, h = last_h, stride = last_max_w;
    const COLOUR_BOX box = colour_box_from_settings();
    // dst_rgb is not needed before composing: its start holds the current row's labels meanwhile.
    signed char *labels = reinterpret_cast<signed char *>(dst_rgb);
    uint64_t *bits = reinterpret_cast<uint64_t *>(label_map);
    const size_t words = match_words(w);
    begin_region_runs(&run_pass);
    for (int y = 0; y < h; ++y) {
        PIXEL *src = src_rgb + ptrdiff_t(y) * stride;
        services->yc2rgb(src, fpip->ycp_edit + ptrdiff_t(y) * stride, w);
        classify_row(src, labels, w, &box);
        pack_match_bits(labels, w, bits + size_t(y) * words);
        add_row_runs(&run_pass, bits + size_t(y) * words, y);
    }
    trace_region_runs(&run_pass);
    trace_flush();
    const PIXEL keyed = keyed_colour(), kept = kept_colour();
    for (int y = 0; y < h; ++y) {
        PIXEL *out = dst_rgb + ptrdiff_t(y) * stride;
        compose_row_runs(&run_pass, bits + size_t(y) * words, y, src_rgb + ptrdiff_t(y) * stride,
                         out, keyed, kept);
        services->rgb2yc(fpip->ycp_temp + ptrdiff_t(y) * stride, out, w);
    }
}

} // namespace

BOOL key_frame_by(FILTER *fp, FILTER_PROC_INFO *fpip, KEYING_PASS pass) {
    if (!geometry_valid(fpip)) return FALSE;
    if (pass == KEYING_PASS_RUNS && !region_runs_fit(fpip->w, fpip->h)) return FALSE;
    if (!reserve_working_storage(fpip->w, fpip->h, fpip->max_w)) return FALSE;
    take_snapshot(fp, fpip);
    if (pass == KEYING_PASS_RUNS)
        key_by_runs(fp->exfunc, fpip);
    else
        key_by_fill(fp->exfunc, fpip);
    trace_flush();

    PIXEL_YC *keyed_frame = fpip->ycp_temp;
    fpip->ycp_temp = fpip->ycp_edit;
    fpip->ycp_edit = keyed_frame;
    return TRUE;
}

BOOL func_proc(FILTER *fp, FILTER_PROC_INFO *fpip) {
    const bool runs = geometry_valid(fpip) && region_runs_fit(fpip->w, fpip->h);
    return key_frame_by(fp, fpip, runs ? KEYING_PASS_RUNS : KEYING_PASS_PLAIN);
}
