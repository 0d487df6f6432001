/*
 * Keys one editor frame. It checks the geometry, reserves working storage, copies the settings and
 * frame size into the engine record, then runs one of two passes. Each pass converts ycp_edit to
 * RGB, labels background-coloured pixels, forms regions, composes the output colours and converts
 * them into ycp_temp. The plain pass finishes each stage over the whole frame before the next
 * begins, using label_map. The run pass handles one row at a time from packed match bits.
 * Afterwards the two YC pointers are exchanged, so the keyed frame becomes ycp_edit.
 */
#include "keying/frame_keying.h"

#include <cstddef>

#include "interface/settings_table.h"
#include "keying/engine_state.h"
#include "keying/match_bits.h"
#include "keying/pixel_classify.h"
#include "keying/region_fill.h"
#include "keying/region_runs.h"
#include "keying/trace.h"
#include "keying/working_storage.h"

namespace {

// max_h is not checked on its own: h >= 0 together with h <= max_h already implies it is
// non-negative.
bool geometry_valid(const FILTER_PROC_INFO *fpip) {
    return fpip->w >= 0 && fpip->h >= 0 && fpip->max_w >= 0 && fpip->w <= fpip->max_w &&
           fpip->h <= fpip->max_h;
}

// This must run before either pass, because both passes read the frame size and colours only from
// the engine record, never from fp or fpip.
void take_snapshot(ENGINE_STATE *e, const FILTER *fp, const FILTER_PROC_INFO *fpip) {
    e->bg_r = static_cast<unsigned char>(fp->track[TRACK_BG_R]);
    e->bg_g = static_cast<unsigned char>(fp->track[TRACK_BG_G]);
    e->bg_b = static_cast<unsigned char>(fp->track[TRACK_BG_B]);
    e->diff_r = static_cast<unsigned char>(fp->track[TRACK_DIFF_R]);
    e->diff_g = static_cast<unsigned char>(fp->track[TRACK_DIFF_G]);
    e->diff_b = static_cast<unsigned char>(fp->track[TRACK_DIFF_B]);
    e->repl_r = static_cast<unsigned char>(fp->track[TRACK_REPL_R]);
    e->repl_g = static_cast<unsigned char>(fp->track[TRACK_REPL_G]);
    e->repl_b = static_cast<unsigned char>(fp->track[TRACK_REPL_B]);
    e->range_threshold = fp->track[TRACK_RANGE_THRESHOLD];
    e->binary_display = fp->check[CHECK_BINARY_DISPLAY];
    e->binary_invert = fp->check[CHECK_BINARY_INVERT];
    e->last_w = fpip->w;
    e->last_h = fpip->h;
    e->last_max_w = fpip->max_w;
}

// Classification writes every label of the frame, so it also serves as the clearing pass.
void classify(const ENGINE_STATE *e, int w, int h, int stride) {
    // The box is built once per frame, and every row is classified against it.
    const COLOUR_BOX box = colour_box_from_settings(e);
    for (int y = 0; y < h; ++y)
        classify_row(e->src_rgb + ptrdiff_t(y) * stride, e->label_map + ptrdiff_t(y) * w, w, &box);
}

PIXEL make_pixel(unsigned char r, unsigned char g, unsigned char b) {
    PIXEL p;
    p.r = r;
    p.g = g;
    p.b = b;
    return p;
}

// In binary display keyed pixels are black, or white when inverted. Otherwise they take the
// replacement colour.
PIXEL keyed_colour(const ENGINE_STATE *e) {
    if (!e->binary_display) return make_pixel(e->repl_r, e->repl_g, e->repl_b);
    return e->binary_invert ? make_pixel(255, 255, 255) : make_pixel(0, 0, 0);
}

// Only with binary display.
PIXEL kept_colour(const ENGINE_STATE *e) {
    // This is computed even without binary display. compose and compose_row_runs then ignore it
    // and copy the source pixel instead.
    return e->binary_invert ? make_pixel(0, 0, 0) : make_pixel(255, 255, 255);
}

void compose(const ENGINE_STATE *e, int w, int h, int stride) {
    const PIXEL keyed = keyed_colour(e), kept = kept_colour(e);
    const bool binary_display = e->binary_display != 0;
    for (int y = 0; y < h; ++y) {
        const PIXEL *src = e->src_rgb + ptrdiff_t(y) * stride;
        PIXEL *dst = e->dst_rgb + ptrdiff_t(y) * stride;
        const signed char *labels = e->label_map + ptrdiff_t(y) * w;
        for (int x = 0; x < w; ++x) {
            // Only LABEL_KEYED changes a pixel. LABEL_MATCH pixels left after grouping keep their
            // source colour, or the kept colour in binary display.
            if (labels[x] == LABEL_KEYED)
                dst[x] = keyed;
            else
                dst[x] = binary_display ? kept : src[x];
        }
    }
}

// The plain pass, step by step over the whole frame.
void key_by_fill(ENGINE_STATE *e, const EXFUNC *services, const FILTER_PROC_INFO *fpip) {
    // Image rows are last_max_w pixels apart in the YC and RGB buffers, while label rows are
    // packed w bytes apart.
    const int w = e->last_w, h = e->last_h, stride = e->last_max_w;
    for (int y = 0; y < h; ++y)
        services->yc2rgb(e->src_rgb + ptrdiff_t(y) * stride, fpip->ycp_edit + ptrdiff_t(y) * stride,
                         w);
    classify(e, w, h, stride);
    // compose looks only for LABEL_KEYED, so the labels it reads are those grouping leaves behind.
    group_regions(e);
    trace_flush(&e->trace);
    compose(e, w, h, stride);
    for (int y = 0; y < h; ++y)
        services->rgb2yc(fpip->ycp_temp + ptrdiff_t(y) * stride, e->dst_rgb + ptrdiff_t(y) * stride,
                         w);
}

// The same result over runs. Each row is classified and joined while its pixels are still in the
// cache from yc2rgb, and composed right before rgb2yc reads it.
void key_by_runs(ENGINE_STATE *e, const EXFUNC *services, const FILTER_PROC_INFO *fpip) {
    const int w = e->last_w, h = e->last_h, stride = e->last_max_w;
    const COLOUR_BOX box = colour_box_from_settings(e);
    PIXEL *const src_rgb = e->src_rgb, *const dst_rgb = e->dst_rgb;
    // dst_rgb is not needed before composing: its start holds the current row's labels meanwhile.
    signed char *labels = reinterpret_cast<signed char *>(dst_rgb);
    // label_map is reused as packed match bits. Row y's bits start at word y * words, and every
    // row is kept for the compose loop.
    uint64_t *bits = reinterpret_cast<uint64_t *>(e->label_map);
    const size_t words = match_words(w);
    begin_region_runs(e);
    for (int y = 0; y < h; ++y) {
        PIXEL *src = src_rgb + ptrdiff_t(y) * stride;
        services->yc2rgb(src, fpip->ycp_edit + ptrdiff_t(y) * stride, w);
        // The labels scratch at dst_rgb's start is overwritten on every row, so it holds only the
        // current row.
        classify_match_bits(src, labels, w, &box, bits + size_t(y) * words);
        add_row_runs(e, bits + size_t(y) * words, y);
    }
    trace_region_runs(e);
    trace_flush(&e->trace);
    // With no region accepted and no mask shown, every output row is its source row: rgb2yc reads
    // the source rows themselves, and no copy of the frame is made.
    if (!e->run_pass.any_accepted && !e->binary_display) {
        for (int y = 0; y < h; ++y)
            services->rgb2yc(fpip->ycp_temp + ptrdiff_t(y) * stride,
                             src_rgb + ptrdiff_t(y) * stride, w);
        return;
    }
    const PIXEL keyed = keyed_colour(e), kept = kept_colour(e);
    for (int y = 0; y < h; ++y) {
        PIXEL *out = dst_rgb + ptrdiff_t(y) * stride;
        compose_row_runs(e, bits + size_t(y) * words, y, src_rgb + ptrdiff_t(y) * stride, out,
                         keyed, kept);
        services->rgb2yc(fpip->ycp_temp + ptrdiff_t(y) * stride, out, w);
    }
}

} // namespace

BOOL key_frame_by(ENGINE_STATE *engine, FILTER *fp, FILTER_PROC_INFO *fpip, KEYING_PASS pass) {
    if (!geometry_valid(fpip)) return FALSE;
    // These checks fail before any storage is reserved or the snapshot is taken, so the engine
    // record and the frame stay as they were.
    if (pass == KEYING_PASS_RUNS && !region_runs_fit(fpip->w, fpip->h)) return FALSE;
    if (!reserve_working_storage(engine, fpip->w, fpip->h, fpip->max_w)) return FALSE;
    take_snapshot(engine, fp, fpip);
    if (pass == KEYING_PASS_RUNS)
        key_by_runs(engine, fp->exfunc, fpip);
    else
        key_by_fill(engine, fp->exfunc, fpip);
    trace_flush(&engine->trace);

    // The keyed result is in ycp_temp. After the exchange the editor sees it as ycp_edit, and the
    // old input becomes the temporary buffer.
    PIXEL_YC *keyed_frame = fpip->ycp_temp;
    fpip->ycp_temp = fpip->ycp_edit;
    fpip->ycp_edit = keyed_frame;
    return TRUE;
}

BOOL key_editor_frame(ENGINE_STATE *engine, FILTER *fp, FILTER_PROC_INFO *fpip) {
    // geometry_valid is checked first, so region_runs_fit never sees negative sizes. An invalid
    // frame falls to the plain pass, which key_frame_by then rejects.
    const bool runs = geometry_valid(fpip) && region_runs_fit(fpip->w, fpip->h);
    return key_frame_by(engine, fp, fpip, runs ? KEYING_PASS_RUNS : KEYING_PASS_PLAIN);
}
