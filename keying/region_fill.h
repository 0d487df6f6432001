// Scanline flood fill over label_map, queued through the process-wide seed ring.
#ifndef ORMELT_KEYING_REGION_FILL_H
#define ORMELT_KEYING_REGION_FILL_H

// Relabels to new_label the 4-connected region of old_label pixels that contains (x, y), and
// returns how many pixels it relabelled. The frame is last_w x last_h; (x, y) must lie inside it
// and seed_ring must hold last_w * last_h seeds. Allocates nothing.
int fill_region(int x, int y, int new_label, int old_label);

#endif
