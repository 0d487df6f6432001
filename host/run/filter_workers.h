// Copies of the filter in worker processes of their own (`ormelt-host worker`), so that several
// frames are keyed at once although the module's state is process-wide: one loaded copy holds
// one filter. Frames travel through memory shared with the workers, one slot each; commands and
// replies through pipes. A worker that ends unexpectedly is an error naming how it ended, seen by
// its end rather than by its pipes, which a process the filter started may hold open.
#ifndef ORMELT_HOST_RUN_FILTER_WORKERS_H
#define ORMELT_HOST_RUN_FILTER_WORKERS_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/run/worker_protocol.h"

// Frames cannot be shared with workers here (the memory is refused, as under a file-size limit):
// the run can key them in one process instead.
struct FramesNotShared : HostError {
    using HostError::HostError;
};

class FilterWorkers {
  public:
    // Starts `count` workers of `program` on `module`, with `slots` slots of a w x h frame, laid
    // out as frame_slot_bytes() says. Throws FramesNotShared, or HostError.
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
    // Called every tenth of a second or so while a reply is awaited, whatever the worker does;
    // what it throws ends the wait.
    void check_while_waiting(std::function<void()> check) {
        check_ = std::move(check);
    }

  private:
    struct Worker {
        pid_t pid = -1;
        int commands = -1;
        int replies = -1;
    };
    [[noreturn]] void lost(Worker &worker);
    void read_reply(Worker &worker, void *data, size_t size);
    void end(Worker &worker);
    void release();

    std::vector<Worker> workers_;
    int memory_fd_ = -1;
    uint8_t *memory_ = nullptr;
    size_t memory_bytes_ = 0;
    size_t slot_bytes_ = 0;
    int slots_ = 0;
    std::function<void()> check_;
};

// Kills every worker still running, with whatever it started in its process group, for a process
// that ends without unwinding. Async-signal-safe.
void kill_filter_workers_now();

#endif
