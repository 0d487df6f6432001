// The keying engine's state: one plain record, ENGINE_STATE, handed to every engine function that
// keys, fills, traces or takes storage. Whoever owns a record owns everything it points to: the
// editor module keeps one for the whole process (plugin/module_engine.h), each frei0r instance one
// of its own. A record is used by one call at a time; records share nothing, so different records
// key at the same time on different threads.
//
// A record starts as it is declared below (ENGINE_STATE engine;): no storage, first_frame true,
// geometry 0. release_working_storage (working_storage.h) gives its storage back.
#ifndef ORMELT_KEYING_ENGINE_STATE_H
#define ORMELT_KEYING_ENGINE_STATE_H

#include <cstddef>
#include <cstdint>

#include "interface/filter.h"
#include "keying/region_runs.h"
#include "keying/trace.h"

enum : signed char {
    LABEL_CLEAR = 0, // pixel kept as it is
    LABEL_MATCH = 1, // colour matches, region not yet measured
    LABEL_KEYED = 2, // pixel of an accepted background region
};

struct SEED {
    int32_t x;
    int32_t y;
};

struct ENGINE_STATE {
    // Settings snapshot, taken afresh from the editor's controls at every frame (frame_keying.cpp);
    // the frei0r filter sets range_threshold for its region pass.
    unsigned char bg_r = 0, bg_g = 0, bg_b = 0;
    unsigned char diff_r = 0, diff_g = 0, diff_b = 0;
    unsigned char repl_r = 0, repl_g = 0, repl_b = 0;
    int range_threshold = 0;
    int binary_display = 0;
    int binary_invert = 0;

    // Geometry of the last frame processed; the pick reads these between frames.
    int last_w = 0;
    int last_h = 0;
    int last_max_w = 0;

    // True until working storage has been taken (working_storage.cpp).
    bool first_frame = true;

    // Working storage (working_storage.cpp). Labels: rows of last_w bytes. Images: rows of
    // last_max_w pixels. The pass over row runs uses label_map, seed_ring and dst_rgb's storage in
    // its own layout.
    signed char *label_map = nullptr;
    PIXEL *src_rgb = nullptr;
    PIXEL *dst_rgb = nullptr;
    SEED *seed_ring = nullptr;
    // Bytes each buffer holds.
    size_t label_bytes = 0, src_bytes = 0, dst_bytes = 0, ring_bytes = 0;

    // The plain pass's fill (region_fill.cpp): where the seed ring is read and written.
    int seed_head = 0;
    int seed_tail = 0;

    // The pass over row runs (region_runs.cpp), started afresh at every frame.
    RUN_PASS run_pass = {};

    // Trace lines gathered for standard output (trace.cpp).
    TRACE_LINES trace = {};
};

#endif
