// Every process-wide variable of the engine, with who writes it. Anything not named here is local
// to a call. (trace_enabled() also keeps, once, whether standard output can be written at all.)
#include "keying/engine_state.h"

// func_proc, from the editor's controls at every frame (frame_keying.cpp); the frei0r filter sets
// range_threshold for its region pass (frei0r/accepted_regions.cpp).
unsigned char bg_r, bg_g, bg_b;
unsigned char diff_r, diff_g, diff_b;
unsigned char repl_r, repl_g, repl_b;
int range_threshold;
int binary_display;
int binary_invert;

// func_proc at every frame it takes (frame_keying.cpp); the frei0r filter's region pass
// (frei0r/accepted_regions.cpp).
int last_w = 0;
int last_h = 0;
int last_max_w = 0;

// reserve_working_storage and release_working_storage (working_storage.cpp).
bool first_frame = true;
signed char *label_map = nullptr;
PIXEL *src_rgb = nullptr;
PIXEL *dst_rgb = nullptr;
SEED *seed_ring = nullptr;
size_t label_bytes = 0, src_bytes = 0, dst_bytes = 0, ring_bytes = 0;

// fill_region (region_fill.cpp).
int seed_head = 0;
int seed_tail = 0;

// The run pass's calls (region_runs.cpp), started afresh by begin_region_runs at every frame.
RUN_PASS run_pass;

// The trace's gathering and hand-over (trace.cpp).
char trace_buffer[kTraceBufferBytes];
size_t trace_buffer_length = 0;
