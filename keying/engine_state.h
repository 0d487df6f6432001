// Process-wide state of the keying engine, shared by the frame callback, the region passes, the
// key-colour pick, the shutdown callback and the trace. The editor calls these one at a time, so
// nothing here is locked. Every variable is defined in engine_state.cpp, which says who writes it.
#ifndef ORMELT_KEYING_ENGINE_STATE_H
#define ORMELT_KEYING_ENGINE_STATE_H

#include <cstddef>
#include <cstdint>

#include "keying/region_runs.h"
#include "interface/filter.h"

enum : signed char {
    LABEL_CLEAR = 0, // pixel kept as it is
    LABEL_MATCH = 1, // colour matches, region not yet measured
    LABEL_KEYED = 2, // pixel of an accepted background region
};

struct SEED {
    int32_t x;
    int32_t y;
};

// Settings snapshot, taken afresh from the editor's controls at every frame.
extern unsigned char bg_r, bg_g, bg_b;
extern unsigned char diff_r, diff_g, diff_b;
extern unsigned char repl_r, repl_g, repl_b;
extern int range_threshold;
extern int binary_display;
extern int binary_invert;

// Geometry of the last frame processed; the pick reads these between frames.
extern int last_w;
extern int last_h;
extern int last_max_w;

// True until working storage has been taken.
extern bool first_frame;

// Working storage. Labels: rows of last_w bytes. Images: rows of last_max_w pixels. The pass over
// row runs (region_runs.h) uses label_map, seed_ring and dst_rgb's storage in its own layout.
extern signed char *label_map;
extern PIXEL *src_rgb;
extern PIXEL *dst_rgb;
extern SEED *seed_ring;
// Bytes each buffer holds.
extern size_t label_bytes, src_bytes, dst_bytes, ring_bytes;

// The plain pass's fill: where the seed ring is read and written.
extern int seed_head;
extern int seed_tail;

// The pass over row runs.
extern RUN_PASS run_pass;

// Trace lines gathered for standard output: always whole lines.
constexpr size_t kTraceBufferBytes = 16384;
extern char trace_buffer[kTraceBufferBytes];
extern size_t trace_buffer_length;

#endif
