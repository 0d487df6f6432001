// The two ways the editor's conversions are computed, exposed so that tests can hold them against
// each other: the plain per-pixel loop, which every build has and which finishes the rows of the
// vector path, and the AVX2 path, 16 pixels at a time, present where the compiler can make it and
// used when the processor has it.
#ifndef ORMELT_HOST_EDITOR_YC_CONVERT_KERNELS_H
#define ORMELT_HOST_EDITOR_YC_CONVERT_KERNELS_H

#include "interface/filter.h"

void yc2rgb_plain(PIXEL *out, const PIXEL_YC *in, int count);
void rgb2yc_plain(PIXEL_YC *out, const PIXEL *in, int count);

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(ORMELT_NO_AVX2)
#define ORMELT_HAVE_AVX2_CONVERSIONS 1
// Whether this processor runs the AVX2 path; asked once.
bool yc_convert_avx2_usable();
// Convert count pixels, count any size: whole blocks of 16 in vector code, the rest plainly.
// `past_cache`: the blocks are written around the cache (see write_yc_past_cache), where the row
// can be aligned for it.
void yc2rgb_avx2(PIXEL *out, const PIXEL_YC *in, int count);
void rgb2yc_avx2(PIXEL_YC *out, const PIXEL *in, int count, bool past_cache = false);
// The same 32 pixels at a time with AVX-512 (BW and VBMI), first choice where present.
bool yc_convert_avx512_usable();
void yc2rgb_avx512(PIXEL *out, const PIXEL_YC *in, int count);
void rgb2yc_avx512(PIXEL_YC *out, const PIXEL *in, int count, bool past_cache = false);
#endif

#endif
