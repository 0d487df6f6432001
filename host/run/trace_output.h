// Where the filter's trace lines go during a run. The filter writes them as Shift-JIS bytes to
// standard output: into a file they go as they are (--trace), and through a pipe or into a file
// that standard output names too. A terminal would drown in them (a noisy frame traces hundreds of
// thousands): there they are counted in the progress line instead, unless asked for with
// "--trace -", when they are converted line by line to the terminal's UTF-8 and kept above the
// progress line, a pick's line naming the colour it took rather than a memory address.
#ifndef ORMELT_HOST_RUN_TRACE_OUTPUT_H
#define ORMELT_HOST_RUN_TRACE_OUTPUT_H

#include <string>
#include <thread>

class OutputFiles;
class Progress;

class TraceOutput {
  public:
    // `file` empty: standard output, counted on a terminal; "-": standard output, shown on a
    // terminal. A file is written as a temporary in `files`, put in place with the run's output.
    // Throws HostError.
    TraceOutput(const std::string &file, OutputFiles &files, Progress &progress);
    ~TraceOutput(); // standard output as it was
    TraceOutput(const TraceOutput &) = delete;
    TraceOutput &operator=(const TraceOutput &) = delete;

    // Everything the filter wrote has arrived where it goes.
    void finish();
    // Trace lines counted on a terminal rather than shown.
    bool counted() const {
        return counting_;
    }

  private:
    void convert_lines(int from, int to);
    void count_lines(int from);

    Progress &progress_;
    int saved_stdout_ = -1;
    bool counting_ = false;
#ifndef _WIN32
    std::thread converter_;
#endif
};

#endif
