// The engine's region pass over a frame whose match bits and labels the caller holds.
#ifndef ORMELT_FREI0R_ACCEPTED_REGIONS_H
#define ORMELT_FREI0R_ACCEPTED_REGIONS_H

#include <cstdint>

// `labels` holds LABEL_MATCH or LABEL_CLEAR for each of the w x h pixels, rows of w; `bits` the
// same as match bits, rows match_words(w) apart. Sets the labels of regions of at least
// `minimum_region` pixels to LABEL_KEYED, leaving those of smaller regions LABEL_MATCH. Returns
// false, with the labels as they were, when the engine's storage cannot be had.
bool mark_accepted_regions(int w, int h, int minimum_region, const uint64_t *bits,
                           signed char *labels);

// Gives the engine's storage back; a later frame takes it afresh.
void release_engine_storage();

#endif
