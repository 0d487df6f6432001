/*
 * Draws the progress line on standard error, either redrawn in place with escape codes or as one
 * plain line per update where lines are asked for and standard error is no terminal. Each public
 * writer holds a spin flag, so the run's and the trace's threads never interleave their output;
 * updates come at most every 200 ms.
 */
#include "host/run/progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

// The line is written from the run's thread and cleared from the trace's: one at a time. Held for
// a write to the terminal, a lock of the simplest kind does.
class Held {
  public:
    explicit Held(std::atomic_flag &flag) : flag_(flag) {
        while (flag_.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Held() {
        flag_.clear(std::memory_order_release);
    }

  private:
    std::atomic_flag &flag_;
};

} // namespace

// Lines mode is enabled even without a terminal, but writes plain lines only then: asking for
// lines on a terminal still gets the redrawn line.
Progress::Progress(int64_t total, Mode mode)
    : enabled_(mode == Mode::lines || isatty(fileno(stderr)) != 0),
      as_lines_(mode == Mode::lines && isatty(fileno(stderr)) == 0), total_(total) {}

Progress::~Progress() {
    clear();
}

void Progress::start() {
    const Held held(busy_);
    if (!enabled_ || as_lines_) return;
    show(Clock::now());
}

void Progress::frame_done() {
    const Held held(busy_);
    ++done_;
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    // The frame equal to the total always shows, so the line ends at N of N; with an unknown total
    // (-1) it never matches.
    if (now - last_ < std::chrono::milliseconds(200) && done_ != total_) return;
    last_ = now;
    if (as_lines_) {
        std::fprintf(stderr, "frame %lld", static_cast<long long>(done_));
        if (total_ > 0) std::fprintf(stderr, " of %lld", static_cast<long long>(total_));
        std::fputc('\n', stderr);
        std::fflush(stderr);
        return;
    }
    show(now);
}

void Progress::show(Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double fps = seconds > 0 && done_ > 0 ? double(done_) / seconds : 0.0;
    std::fprintf(stderr, "\r\033[Kframe %lld", static_cast<long long>(done_));
    if (total_ > 0) std::fprintf(stderr, " of %lld", static_cast<long long>(total_));
    if (done_ == 0) std::fprintf(stderr, "  starting");
    if (fps > 0) std::fprintf(stderr, "  %.1f fps", fps);
    // The first frames carry the start-up: a rate from them alone says little of the rest.
    const bool timed_enough =
        (done_ >= 3 && seconds >= 2.0) || (total_ > 0 && done_ * 20 >= total_);
    if (total_ > done_ && fps > 0 && timed_enough) {
        const long long left = static_cast<long long>(double(total_ - done_) / fps + 0.5);
        std::fprintf(stderr, "  %lld:%02lld left", left / 60, left % 60);
    }
    const int64_t traced = trace_lines_;
    if (traced > 0 && done_ > 0)
        std::fprintf(stderr, "  trace: %lld lines, %lld a frame", static_cast<long long>(traced),
                     static_cast<long long>(traced / done_));
    std::fflush(stderr);
    shown_ = true;
}

void Progress::clear() {
    const Held held(busy_);
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}
