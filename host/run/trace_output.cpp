#include "host/run/trace_output.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/base/host_error.h"
#include "host/editor/trace_text.h"
#include "host/media/output_files.h"
#include "host/run/progress.h"

#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define isatty _isatty
#else
#include <unistd.h>
#endif

TraceOutput::TraceOutput(const std::string &file, OutputFiles &files, Progress &progress)
    : progress_(progress) {
    if (!file.empty() && file != "-") {
        const std::string temporary = files.temporary_for(file);
        std::FILE *opened = std::fopen(temporary.c_str(), "wb");
        if (!opened) throw HostError("cannot write '" + file + "': " + std::strerror(errno));
        std::fflush(stdout);
        saved_stdout_ = dup(1);
        const bool moved = saved_stdout_ >= 0 && dup2(fileno(opened), 1) >= 0;
        std::fclose(opened);
        if (!moved) throw HostError("cannot write '" + file + "': " + std::strerror(errno));
        return;
    }
#ifndef _WIN32
    if (isatty(1) == 0) return;
    counting_ = file.empty();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return; // unconverted then, but shown
    std::fflush(stdout);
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
    finish();
}

void TraceOutput::finish() {
    if (saved_stdout_ < 0) return;
    std::fflush(stdout);
    dup2(saved_stdout_, 1); // the pipe's last writer goes: the converter sees its end
#ifndef _WIN32
    if (converter_.joinable()) converter_.join();
#endif
    close(saved_stdout_);
    saved_stdout_ = -1;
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
            for (size_t at = 0; at < text.size();) {
                const ssize_t written = write(to, text.data() + at, text.size() - at);
                if (written < 0 && errno == EINTR) continue;
                if (written <= 0) break;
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
