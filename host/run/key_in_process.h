// The frames of a run keyed by one copy of the filter, in this process, as the editor runs it.
#ifndef ORMELT_HOST_RUN_KEY_IN_PROCESS_H
#define ORMELT_HOST_RUN_KEY_IN_PROCESS_H

#include <cstdint>

#include "host/run/heap_frames.h"
#include "host/run/keying_run.h"
#include "host/run/run_pipeline.h"

// Keys every frame `frames` gives; returns how many.
int64_t key_in_process(RunPipeline<HeapFrames> &frames, KeyingRun &run);

#endif
