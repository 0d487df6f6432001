// What the filter writes to standard output in a worker, kept for the run command by command.
// Standard output is a pipe, to which no file-size limit applies, emptied by a thread of its own so
// that the filter never waits however much it writes.
#ifndef ORMELT_HOST_RUN_TRACE_COLLECTOR_H
#define ORMELT_HOST_RUN_TRACE_COLLECTOR_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class TraceCollector {
  public:
    TraceCollector();
    ~TraceCollector();
    TraceCollector(const TraceCollector &) = delete;
    TraceCollector &operator=(const TraceCollector &) = delete;

    // Everything written since the last call: once flushed, it is in the pipe or taken from it.
    std::string take();

  private:
    void drain();

    int from_ = -1;
    std::mutex mutex_;
    std::string bytes_;
    std::atomic<bool> done_{false};
    std::thread emptying_;
};

#endif
