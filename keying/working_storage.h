// An engine state's four working buffers: taken on the first frame, grown when a frame needs more,
// and given back at shutdown. A frame that fits what is held allocates nothing.
#ifndef ORMELT_KEYING_WORKING_STORAGE_H
#define ORMELT_KEYING_WORKING_STORAGE_H

#include <cstddef>

struct ENGINE_STATE;

// Makes the engine's label_map hold w * h labels, src_rgb and dst_rgb h rows of max_w pixels each,
// and seed_ring w * h seeds. Expects 0 <= w <= max_w and h >= 0. Returns false, with every buffer
// left as it was (the same storage, the same size), when a size cannot be represented or the memory
// cannot be had; w * h must also fit an int, since pixel counts and ring positions are ints.
// Growth is all or nothing: every buffer that must grow is taken before any is given back, so a
// refused frame never leaves a grown buffer behind.
bool reserve_working_storage(ENGINE_STATE *engine, int w, int h, int max_w);

// The same for a caller with images of its own: label_map and seed_ring only, for the region
// passes; src_rgb and dst_rgb are left as they are.
bool reserve_region_storage(ENGINE_STATE *engine, int w, int h);

// Bytes the four buffers hold together: 0 at load and after release_working_storage.
size_t working_storage_bytes(const ENGINE_STATE *engine);

// Frees the buffers (src_rgb, dst_rgb, label_map, seed_ring, in that order) and returns the
// engine's storage to its state at load, so that a later frame takes storage afresh.
void release_working_storage(ENGINE_STATE *engine);

#endif
