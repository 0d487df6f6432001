// Per-pixel composition of one row by a mask, for rows cut into many short runs.
#ifndef ORMELT_KEYING_PIXEL_SELECT_H
#define ORMELT_KEYING_PIXEL_SELECT_H

#include "interface/filter.h"

// out[x] = keyed where mask[x] is non-zero, else src[x]; mask holds 0 or 1.
void select_row(const PIXEL *src, const unsigned char *mask, PIXEL *out, int w, PIXEL keyed);

// out[x] = keyed where mask[x] is non-zero, else kept.
void select_row_binary(const unsigned char *mask, PIXEL *out, int w, PIXEL keyed, PIXEL kept);

#endif
