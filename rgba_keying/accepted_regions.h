// The engine's region pass over a frame whose match bits and labels the caller holds.
#ifndef ORMELT_RGBA_KEYING_ACCEPTED_REGIONS_H
#define ORMELT_RGBA_KEYING_ACCEPTED_REGIONS_H

#include <cstdint>

struct ENGINE_STATE;

// `labels` holds LABEL_MATCH or LABEL_CLEAR for each of the w x h pixels, rows of w; `bits` the
// same as match bits, rows match_words(w) apart. Sets the labels of regions of at least
// `range_threshold` pixels to LABEL_KEYED, leaving those of smaller regions LABEL_MATCH. Works in
// `engine`'s storage, which grows to the largest frame it has seen. Returns false, with the labels
// as they were, when that storage cannot be had.
bool mark_accepted_regions(ENGINE_STATE *engine, int w, int h, int range_threshold,
                           const uint64_t *bits, signed char *labels);

#endif
