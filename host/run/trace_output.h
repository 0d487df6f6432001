// Where the filter's trace lines go during a run. The filter writes them as Shift-JIS bytes to
// standard output: into a file they go as they are (--trace), and through a pipe or into a file
// that standard output names too. A terminal would drown in them (a noisy frame traces hundreds of
// thousands): there they are counted in the progress line instead, unless asked for with
// "--trace -", when they are converted line by line to the terminal's UTF-8 and kept above the
// progress line, a pick's line naming the colour it took rather than a memory address.
// Wherever they go, a write that fails fails the run: a trace cut short is never taken for one.
#ifndef ORMELT_HOST_RUN_TRACE_OUTPUT_H
#define ORMELT_HOST_RUN_TRACE_OUTPUT_H

#include <atomic>
#include <string>
#include <thread>

class OutputFiles;
class Progress;

class TraceOutput {
  public:
    // `file` empty: standard output, counted on a terminal; "-": standard output, shown on a
    // terminal. A file is written as a temporary in `files`, put in place with the run's output;
    // a device, a FIFO or an open descriptor (in_place_target.h) is written into. Throws
    // HostError.
    TraceOutput(const std::string &file, OutputFiles &files, Progress &progress);
    ~TraceOutput(); // standard output as it was
    TraceOutput(const TraceOutput &) = delete;
    TraceOutput &operator=(const TraceOutput &) = delete;

    // Throws HostError, naming where the trace goes, when a write there has failed so far.
    void check() const;
    // Everything the filter wrote has arrived where it goes, or check() says why not.
    void finish() {
        restore_stdout();
    }
    // Trace lines counted on a terminal rather than shown.
    bool counted() const {
        return counting_;
    }

  private:
    void convert_lines(int from, int to);
    void count_lines(int from);
    void restore_stdout();
    void note_failure(int error) const;

    Progress &progress_;
    std::string shown_; // where the trace goes, for messages
    int saved_stdout_ = -1;
    int file_ = -1; // the trace file's own descriptor, whose closing can fail too
    bool counting_ = false;
    // The errno of the first write that failed, where the host writes itself; -1: one written
    // through standard output's stream failed; 0: none.
    mutable std::atomic<int> failure_{0};
#ifndef _WIN32
    std::thread converter_;
#endif
};

#endif
