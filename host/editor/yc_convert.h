// The editor's two pixel conversions, which the host hands to filters as services.
//
// PIXEL_YC holds y from 0 (black) to 4096 (white) and cb, cr from -2048 to 2048, with the BT.601
// luma weights. Every 8-bit RGB colour survives rgb2yc followed by yc2rgb exactly, so a pixel that
// a filter leaves alone leaves the filter unchanged. yc2rgb clamps out-of-range results to 0..255.
// Integer arithmetic only: results are the same on every platform and compiler.
#ifndef ORMELT_HOST_EDITOR_YC_CONVERT_H
#define ORMELT_HOST_EDITOR_YC_CONVERT_H

#include "interface/filter.h"

BOOL yc2rgb(PIXEL *out, const PIXEL_YC *in, int count);
BOOL rgb2yc(PIXEL_YC *out, const PIXEL *in, int count);
// Whether rgb2yc writes around the processor's cache, in this process: for images far larger
// than the cache, which are read again only after the whole frame is written, so the cache need
// not fetch every line before it is overwritten. The values are the same either way.
void write_yc_past_cache(bool on);

#endif
