// Scanline flood fill over an engine state's label_map, queued through its seed ring.
#ifndef ORMELT_KEYING_REGION_FILL_H
#define ORMELT_KEYING_REGION_FILL_H

struct ENGINE_STATE;

// Relabels to new_label the 4-connected region of old_label pixels that contains (x, y), and
// returns how many pixels it relabelled. The frame is last_w x last_h; (x, y) must lie inside it
// and seed_ring must hold last_w * last_h seeds. Allocates nothing.
int fill_region(ENGINE_STATE *engine, int x, int y, int new_label, int old_label);

// The plain pass's grouping of label_map (last_w x last_h labels): fills the regions of LABEL_MATCH
// pixels in raster order of their first pixels, traces each, and leaves it LABEL_KEYED when it
// holds at least range_threshold pixels, else LABEL_CLEAR.
void group_regions(ENGINE_STATE *engine);

#endif
