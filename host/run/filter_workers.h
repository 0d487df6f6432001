// Copies of the filter in worker processes of their own (`ormelt-host worker`), so that several
// frames are keyed at once although the module's state is process-wide: one loaded copy holds
// one filter. Frames travel through memory shared with the workers, one slot each; commands and
// replies through pipes. A worker that ends unexpectedly is an error naming how it ended.
#ifndef ORMELT_HOST_RUN_FILTER_WORKERS_H
#define ORMELT_HOST_RUN_FILTER_WORKERS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/run/worker_protocol.h"

class FilterWorkers {
  public:
    // Starts `count` workers of `program` on `module`, with `slots` slots of a w x h frame, laid
    // out as frame_slot_bytes() says. Throws HostError.
    FilterWorkers(const std::string &program, const std::string &module, int count, int slots,
                  int w, int h);
    ~FilterWorkers(); // ends the workers and waits for them
    FilterWorkers(const FilterWorkers &) = delete;
    FilterWorkers &operator=(const FilterWorkers &) = delete;

    int count() const {
        return int(workers_.size());
    }
    int slots() const {
        return slots_;
    }
    uint8_t *slot(int index) {
        return memory_ + size_t(index) * slot_bytes_;
    }
    size_t slot_bytes() const {
        return slot_bytes_;
    }
    void send(int worker, WorkerCommand command);
    // The worker's reply to its oldest command not yet answered, with the trace bytes the filter
    // wrote for it. Throws HostError when the worker failed or ended.
    WorkerReply receive(int worker, std::string &trace);

  private:
    struct Worker {
        pid_t pid = -1;
        int commands = -1;
        int replies = -1;
    };
    [[noreturn]] void lost(Worker &worker);

    std::vector<Worker> workers_;
    int memory_fd_ = -1;
    uint8_t *memory_ = nullptr;
    size_t memory_bytes_ = 0;
    size_t slot_bytes_ = 0;
    int slots_ = 0;
};

#endif
