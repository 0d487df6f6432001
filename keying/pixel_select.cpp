#include "keying/pixel_select.h"

#include "keying/vector_clones.h"

// Branch-free, so that the compiler turns the loops into vector code: each byte is blended with
// the mask spread over its pixel.
ORMELT_VECTOR_CLONES
void select_row(const PIXEL *src, const unsigned char *mask, PIXEL *out, int w, PIXEL keyed) {
    for (int x = 0; x < w; ++x) {
        const unsigned char take = static_cast<unsigned char>(-mask[x]);
        out[x].b = static_cast<unsigned char>((keyed.b & take) | (src[x].b & ~take));
        out[x].g = static_cast<unsigned char>((keyed.g & take) | (src[x].g & ~take));
        out[x].r = static_cast<unsigned char>((keyed.r & take) | (src[x].r & ~take));
    }
}

ORMELT_VECTOR_CLONES
void select_row_binary(const unsigned char *mask, PIXEL *out, int w, PIXEL keyed, PIXEL kept) {
    for (int x = 0; x < w; ++x) {
        const unsigned char take = static_cast<unsigned char>(-mask[x]);
        out[x].b = static_cast<unsigned char>((keyed.b & take) | (kept.b & ~take));
        out[x].g = static_cast<unsigned char>((keyed.g & take) | (kept.g & ~take));
        out[x].r = static_cast<unsigned char>((keyed.r & take) | (kept.r & ~take));
    }
}
