// The progress line on standard error: frames done of total, frames per second, time left once
// enough frames have been timed to tell, and the trace lines counted instead of shown. Shown only
// while standard error is a terminal, so logs and pipes stay clean, unless asked for as lines
// ("frame N of M") for a program that follows the run.
#ifndef ORMELT_HOST_RUN_PROGRESS_H
#define ORMELT_HOST_RUN_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdint>

class Progress {
  public:
    enum class Mode { terminal, lines };
    explicit Progress(int64_t total, Mode mode = Mode::terminal); // total < 0 when unknown
    ~Progress();
    // Shows the line at once, before the first frame: a large frame can take seconds to come.
    void start();
    void frame_done();
    // Trace lines the filter wrote that were counted rather than shown. May be called from
    // another thread.
    void count_trace_lines(int64_t lines) {
        trace_lines_ += lines;
    }
    int64_t trace_lines() const {
        return trace_lines_;
    }
    // Clears the line, before another message goes to standard error or the terminal. May be
    // called from another thread.
    void clear();

  private:
    using Clock = std::chrono::steady_clock;
    void show(Clock::time_point now);
    std::atomic<int64_t> trace_lines_{0};
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT; // held briefly by whichever thread writes the line
    bool enabled_;
    bool as_lines_;
    int64_t total_;
    int64_t done_ = 0;
    bool shown_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_ = start_;
};

#endif
