#include "keying/pixel_classify.h"

#include "keying/engine_state.h"
#include "keying/vector_clones.h"

namespace {

void channel_box(int background, int width, unsigned char *low, unsigned char *span) {
    const int lo = background - width < 0 ? 0 : background - width;
    const int hi = background + width > 255 ? 255 : background + width;
    *low = static_cast<unsigned char>(lo);
    *span = static_cast<unsigned char>(hi - lo);
}

} // namespace

COLOUR_BOX colour_box(unsigned char key_r, unsigned char key_g, unsigned char key_b,
                      unsigned char tolerance_r, unsigned char tolerance_g,
                      unsigned char tolerance_b) {
    COLOUR_BOX box;
    channel_box(key_r, tolerance_r, &box.low_r, &box.span_r);
    channel_box(key_g, tolerance_g, &box.low_g, &box.span_g);
    channel_box(key_b, tolerance_b, &box.low_b, &box.span_b);
    return box;
}

COLOUR_BOX colour_box_from_settings() {
    return colour_box(bg_r, bg_g, bg_b, diff_r, diff_g, diff_b);
}

// Branch-free so that the compiler turns the loop into vector code.
ORMELT_VECTOR_CLONES
void classify_row(const PIXEL *src, signed char *labels, int w, const COLOUR_BOX *box) {
    const unsigned char low_r = box->low_r, low_g = box->low_g, low_b = box->low_b;
    const unsigned char span_r = box->span_r, span_g = box->span_g, span_b = box->span_b;
    for (int x = 0; x < w; ++x) {
        const unsigned char r = static_cast<unsigned char>(src[x].r - low_r);
        const unsigned char g = static_cast<unsigned char>(src[x].g - low_g);
        const unsigned char b = static_cast<unsigned char>(src[x].b - low_b);
        labels[x] = static_cast<signed char>((r <= span_r) & (g <= span_g) & (b <= span_b));
    }
}

ORMELT_VECTOR_CLONES
void classify_rgba_row(const unsigned char *src, signed char *labels, int w,
                       const COLOUR_BOX *box) {
    const unsigned char low_r = box->low_r, low_g = box->low_g, low_b = box->low_b;
    const unsigned char span_r = box->span_r, span_g = box->span_g, span_b = box->span_b;
    for (int x = 0; x < w; ++x) {
        const unsigned char r = static_cast<unsigned char>(src[4 * x] - low_r);
        const unsigned char g = static_cast<unsigned char>(src[4 * x + 1] - low_g);
        const unsigned char b = static_cast<unsigned char>(src[4 * x + 2] - low_b);
        labels[x] = static_cast<signed char>((r <= span_r) & (g <= span_g) & (b <= span_b));
    }
}
