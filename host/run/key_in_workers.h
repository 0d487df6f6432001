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

// Copies of the filter to key `total` frames (-1: not known) of `info` with: `asked`, or, for 0,
// as many as the machine has cores and memory for. One where frames change size.
int jobs_for(int asked, const MediaInfo &info, int64_t total);

#endif
