// The loop of a worker process (`ormelt-host worker`): one copy of the filter, keying the frames
// of a run with several jobs as the run's commands say, through the descriptors the protocol
// names (see worker_protocol.h).
#ifndef ORMELT_HOST_RUN_WORKER_LOOP_H
#define ORMELT_HOST_RUN_WORKER_LOOP_H

#include <string>

// Loads `module_path` for w x h frames and answers the run's commands until they end; returns the
// process's exit status. Throws HostError.
int serve_as_worker(const std::string &module_path, int w, int h);

#endif
