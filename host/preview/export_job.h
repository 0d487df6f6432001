// A whole-input run started from the preview page: `ormelt-host run` as a child process, so that
// it has the filter module to itself, followed through its progress lines.
#ifndef ORMELT_HOST_PREVIEW_EXPORT_JOB_H
#define ORMELT_HOST_PREVIEW_EXPORT_JOB_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ExportStatus {
    enum class State { idle, running, done, failed };
    State state = State::idle;
    int64_t done = 0;
    int64_t total = -1;
    std::string output;
    std::string command;
    std::string message; // the run's own messages, for a failure
};

class ExportJob {
  public:
    ExportJob() = default;
    ~ExportJob(); // stops a run still going and waits for it
    ExportJob(const ExportJob &) = delete;
    ExportJob &operator=(const ExportJob &) = delete;

    // Starts `arguments` (the program first) with standard output discarded. Returns false while
    // an earlier run is still going. Throws HostError when the program cannot be started.
    bool start(const std::vector<std::string> &arguments, const std::string &output,
               const std::string &command);
    // Asks a run still going to stop; it removes what it wrote and reports itself failed.
    void cancel();
    // Asks a run still going to end at once, as a second Ctrl-C does (it still removes what it
    // wrote); one that has not ended a few seconds later is killed.
    void end_now();
    // Waits until a run started has ended.
    void wait();
    ExportStatus status() const;

  private:
    void follow(int from_child);

    mutable std::mutex mutex_;
    ExportStatus status_;
    int pid_ = -1;
    std::chrono::steady_clock::time_point cancelled_at_{};
    bool cancelled_ = false;
    std::thread follower_;
};

#endif
