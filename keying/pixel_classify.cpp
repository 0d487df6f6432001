/*
 * Builds per-channel colour boxes from a background colour and a width, then labels each pixel of
 * a row with the 0 or 1 result of the box test. A box is kept as low and span, so each channel
 * needs one wrapping subtraction and one unsigned compare. There are three row classifiers: packed
 * PIXEL rows, 4-byte rows with one box, and 4-byte rows with 2 to 4 boxes via a template;
 * classify_rgba_row_any picks among them by count.
 */
#include "keying/pixel_classify.h"

#include "keying/engine_state.h"
#include "keying/vector_clones.h"

namespace {

// Clips both bounds to 0..255. For bg 250 and diff 10: lo 240, hi 255 rather than 260, span 15.
// For bg 5 and diff 20: lo 0, hi 25. A diff of 0 gives span 0, so only bg itself matches.
void channel_box(int bg, int diff, unsigned char *low, unsigned char *span) {
    const int lo = bg - diff < 0 ? 0 : bg - diff;
    const int hi = bg + diff > 255 ? 255 : bg + diff;
    *low = static_cast<unsigned char>(lo);
    *span = static_cast<unsigned char>(hi - lo);
}

} // namespace

COLOUR_BOX colour_box(unsigned char bg_r, unsigned char bg_g, unsigned char bg_b,
                      unsigned char diff_r, unsigned char diff_g, unsigned char diff_b) {
    COLOUR_BOX box;
    channel_box(bg_r, diff_r, &box.low_r, &box.span_r);
    channel_box(bg_g, diff_g, &box.low_g, &box.span_g);
    channel_box(bg_b, diff_b, &box.low_b, &box.span_b);
    return box;
}

COLOUR_BOX colour_box_from_settings(const ENGINE_STATE *e) {
    return colour_box(e->bg_r, e->bg_g, e->bg_b, e->diff_r, e->diff_g, e->diff_b);
}

// Branch-free so that the compiler turns the loop into vector code.
ORMELT_VECTOR_CLONES
void classify_row(const PIXEL *src, signed char *labels, int w, const COLOUR_BOX *box) {
    // Copies the bounds into locals: labels is a char type whose stores may alias *box, so without
    // the copies the loop would reload them on each pixel.
    const unsigned char low_r = box->low_r, low_g = box->low_g, low_b = box->low_b;
    const unsigned char span_r = box->span_r, span_g = box->span_g, span_b = box->span_b;
    for (int x = 0; x < w; ++x) {
        // With low 240 and span 15, v = 250 gives 10 and matches, while v = 10 wraps to 26 and
        // fails.
        const unsigned char r = static_cast<unsigned char>(src[x].r - low_r);
        const unsigned char g = static_cast<unsigned char>(src[x].g - low_g);
        const unsigned char b = static_cast<unsigned char>(src[x].b - low_b);
        // Bitwise & evaluates all three compares with no branch.
        labels[x] = static_cast<signed char>((r <= span_r) & (g <= span_g) & (b <= span_b));
    }
}

ORMELT_VECTOR_CLONES
void classify_rgba_row(const unsigned char *src, signed char *labels, int w,
                       const COLOUR_BOX *box) {
    const unsigned char low_r = box->low_r, low_g = box->low_g, low_b = box->low_b;
    const unsigned char span_r = box->span_r, span_g = box->span_g, span_b = box->span_b;
    for (int x = 0; x < w; ++x) {
        // Red, green and blue sit at byte offsets 0, 1 and 2; the alpha byte at offset 3 is never
        // read.
        const unsigned char r = static_cast<unsigned char>(src[4 * x] - low_r);
        const unsigned char g = static_cast<unsigned char>(src[4 * x + 1] - low_g);
        const unsigned char b = static_cast<unsigned char>(src[4 * x + 2] - low_b);
        labels[x] = static_cast<signed char>((r <= span_r) & (g <= span_g) & (b <= span_b));
    }
}

namespace {

// Boxes unrolled, so that each pixel is tested against all of them in one pass of vector code.
template <int N>
ORMELT_VECTOR_CLONES void classify_rgba_row_boxes(const unsigned char *src, signed char *labels,
                                                  int w, const COLOUR_BOX *boxes) {
    unsigned char low[N][3], span[N][3];
    for (int b = 0; b < N; ++b) {
        low[b][0] = boxes[b].low_r, low[b][1] = boxes[b].low_g, low[b][2] = boxes[b].low_b;
        span[b][0] = boxes[b].span_r, span[b][1] = boxes[b].span_g, span[b][2] = boxes[b].span_b;
    }
    for (int x = 0; x < w; ++x) {
        const unsigned char r = src[4 * x], g = src[4 * x + 1], bl = src[4 * x + 2];
        // ORs the tests over the boxes, so a pixel that lies in several overlapping boxes still
        // gets 1.
        unsigned char in_any = 0;
        for (int b = 0; b < N; ++b)
            in_any |= static_cast<unsigned char>(
                (static_cast<unsigned char>(r - low[b][0]) <= span[b][0]) &
                (static_cast<unsigned char>(g - low[b][1]) <= span[b][1]) &
                (static_cast<unsigned char>(bl - low[b][2]) <= span[b][2]));
        labels[x] = static_cast<signed char>(in_any);
    }
}

} // namespace

void classify_rgba_row_any(const unsigned char *src, signed char *labels, int w,
                           const COLOUR_BOX *boxes, int count) {
    // A count of 0 or less still tests boxes[0], and a count above 4 tests only the first four
    // boxes.
    if (count <= 1)
        classify_rgba_row(src, labels, w, boxes);
    else if (count == 2)
        classify_rgba_row_boxes<2>(src, labels, w, boxes);
    else if (count == 3)
        classify_rgba_row_boxes<3>(src, labels, w, boxes);
    else
        classify_rgba_row_boxes<4>(src, labels, w, boxes);
}
