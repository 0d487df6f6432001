// Where the filter's trace lines go during a run. The filter writes them as Shift-JIS bytes to
// standard output: into a file they go as they are (--trace), and through a pipe or into a file
// that standard output names too; on a terminal, which shows UTF-8, they are converted line by
// line and kept above the progress line.
#ifndef ORMELT_HOST_RUN_TRACE_OUTPUT_H
#define ORMELT_HOST_RUN_TRACE_OUTPUT_H

#include <string>
#include <thread>

class OutputFiles;
class Progress;

class TraceOutput {
  public:
    // `file` empty: standard output. A file is written as a temporary in `files`, put in place
    // with the run's output. Throws HostError.
    TraceOutput(const std::string &file, OutputFiles &files, Progress &progress);
    ~TraceOutput(); // standard output as it was
    TraceOutput(const TraceOutput &) = delete;
    TraceOutput &operator=(const TraceOutput &) = delete;

    // Everything the filter wrote has arrived where it goes.
    void finish();

  private:
    void convert_lines(int from, int to);

    Progress &progress_;
    int saved_stdout_ = -1;
#ifndef _WIN32
    std::thread converter_;
#endif
};

#endif
