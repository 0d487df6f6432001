// The frames of a run keyed by several copies of the filter in worker processes, side by side.
// The frames, the trace bytes and the picks come out in order, as from one copy: a pick waits for
// every earlier frame, and its settings go with every later one.
#ifndef ORMELT_HOST_RUN_KEY_IN_WORKERS_H
#define ORMELT_HOST_RUN_KEY_IN_WORKERS_H

#include <cstdint>

#include "host/media/media.h"
#include "host/run/filter_workers.h"
#include "host/run/keying_run.h"
#include "host/run/run_pipeline.h"
#include "host/run/shared_slots.h"

// Keys every frame `frames` gives; returns how many. The trace bytes go to standard output.
int64_t key_in_workers(RunPipeline<SharedSlots> &frames, FilterWorkers &workers, KeyingRun &run);

// What a run may use of the machine as it starts: the cores it may run on, and how many of them
// other work keeps busy (the lesser of the last minute's load and the tasks running right now,
// so that a run just ended, still in the minute's average, does not count). The run counts the
// cores its own encoder keeps busy there too.
struct MachineCores {
    int usable = 1;
    double busy = 0;
};
MachineCores machine_cores();

// Copies of the filter to key `total` frames (-1: not known) of `info` with: `asked`, or, for 0,
// three for every four free cores (the decoder and the encoder want the others), as many as keep
// the run, its copies and its writer's encoder (which holds `writer_memory` bytes:
// writer_memory()) within 1 GB, or as many as half a gigabyte holds where that is more (some 22
// bytes a pixel for the run where its decoder holds pictures for a few threads, 40 for one thread
// a core, and 23 a copy: four at 4K into null:, two into x264 or FFV1), and at most one for every
// four frames. Copies beyond the free cores only add their start and their pages: with every core
// busy, one copy beat six by a quarter at 1080p. One where frames change size.
int jobs_for(int asked, const MediaInfo &info, int64_t total, const MachineCores &cores,
             double writer_memory = 0);

// What a run of `jobs` copies of the filter leaves of the memory that jobs_for() gives the copies
// beside a writer holding `writer_memory`: the writer may take it to encode frames side by side.
double memory_left_by(int jobs, const MediaInfo &info, double writer_memory = 0);

#endif
