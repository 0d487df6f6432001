#include "host/run/trace_output.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/base/host_error.h"
#include "host/editor/trace_text.h"
#include "host/media/in_place_target.h"
#include "host/media/output_files.h"
#include "host/run/progress.h"

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace {

// A fresh temporary, or the thing already there, which never becomes the controlling terminal.
int open_for_trace(const std::string &path, bool in_place) {
#ifdef _WIN32
    (void)in_place;
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // A file reached through /dev/stdout or the like is added to, as the shell's ">>" would.
    if (in_place) return open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
#endif
}

} // namespace

TraceOutput::TraceOutput(const std::string &file, OutputFiles &files, Progress &progress)
    : progress_(progress),
      shown_(file.empty() || file == "-" ? "standard output" : "'" + file + "'") {
    std::fflush(stdout);
    std::clearerr(stdout); // from here on, a failed write is the trace's
    if (!file.empty() && file != "-") {
        const bool in_place = written_in_place(file);
        const int opened = open_for_trace(in_place ? file : files.temporary_for(file), in_place);
        if (opened < 0)
            throw HostError("cannot write the trace to " + shown_ + ": " + std::strerror(errno));
        saved_stdout_ = dup(1);
        if (saved_stdout_ < 0 || dup2(opened, 1) < 0) {
            const int error = errno;
            close(opened);
            if (saved_stdout_ >= 0) close(saved_stdout_);
            saved_stdout_ = -1;
            throw HostError("cannot write the trace to " + shown_ + ": " + std::strerror(error));
        }
        file_ = opened;
        return;
    }
#ifndef _WIN32
    if (isatty(1) == 0) return;
    counting_ = file.empty();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return; // unconverted then, but shown
    saved_stdout_ = dup(1);
    if (saved_stdout_ < 0 || dup2(ends[1], 1) < 0) {
        close(ends[0]);
        close(ends[1]);
        if (saved_stdout_ >= 0) close(saved_stdout_);
        saved_stdout_ = -1;
        return;
    }
    close(ends[1]);
    converter_ = counting_ ? std::thread(&TraceOutput::count_lines, this, ends[0])
                           : std::thread(&TraceOutput::convert_lines, this, ends[0], saved_stdout_);
#endif
}

TraceOutput::~TraceOutput() {
    restore_stdout();
}

void TraceOutput::note_failure(int error) const {
    int none = 0;
    failure_.compare_exchange_strong(none, error);
}

void TraceOutput::check() const {
    // The stream keeps only that a write failed; a flush of what came since tells why, mostly.
    if (failure_ == 0 && std::ferror(stdout)) note_failure(std::fflush(stdout) != 0 ? errno : -1);
    const int failure = failure_;
    if (failure == 0) return;
    throw HostError("cannot write the trace to " + shown_ + ": " +
                    (failure > 0 ? std::strerror(failure) : "disk full or not writable"));
}

void TraceOutput::restore_stdout() {
    if (std::fflush(stdout) != 0) note_failure(errno);
    if (saved_stdout_ < 0) return;
    dup2(saved_stdout_, 1); // the pipe's last writer goes: the converter sees its end
#ifndef _WIN32
    if (converter_.joinable()) converter_.join();
#endif
    close(saved_stdout_);
    saved_stdout_ = -1;
    // The file's last descriptor: where the file system reports what it could not keep.
    if (file_ >= 0 && close(file_) != 0) note_failure(errno);
    file_ = -1;
}

void TraceOutput::count_lines(int from) {
#ifndef _WIN32
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        progress_.count_trace_lines(std::count(buffer, buffer + n, '\n'));
    }
    close(from);
#else
    (void)from;
#endif
}

void TraceOutput::convert_lines(int from, int to) {
#ifndef _WIN32
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) pending.append(buffer, size_t(n));
        // Whole lines only: a character's two bytes may come in two reads.
        const size_t end = n > 0 ? pending.rfind('\n') : pending.size();
        if (end != std::string::npos && end > 0) {
            const size_t take = n > 0 ? end + 1 : end;
            const std::string text = trace_for_people(pending.substr(0, take));
            pending.erase(0, take);
            progress_.clear();
            // After a failure the lines are still read, so that the filter never waits on them.
            for (size_t at = 0; at < text.size() && failure_ == 0;) {
                const ssize_t written = write(to, text.data() + at, text.size() - at);
                if (written < 0 && errno == EINTR) continue;
                if (written <= 0) {
                    note_failure(written < 0 ? errno : EIO);
                    break;
                }
                at += size_t(written);
            }
        }
        if (n <= 0) break;
    }
    close(from);
#else
    (void)from;
    (void)to;
#endif
}
