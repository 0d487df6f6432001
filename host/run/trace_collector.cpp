/*
 * Points the process's standard output at a pipe and keeps what arrives there, drained by its own
 * thread whenever poll reports data and by take, both under one lock, until the destructor sends
 * standard output to /dev/null.
 */
#include "host/run/trace_collector.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/base/host_error.h"

TraceCollector::TraceCollector() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0 || dup2(ends[1], STDOUT_FILENO) < 0)
        throw HostError(std::string("worker: no pipe for the trace: ") + std::strerror(errno));
    // Standard output now holds the write end, so this copy is closed.
    close(ends[1]);
    from_ = ends[0];
    // Non-blocking, so drain returns once the pipe is empty instead of waiting.
    fcntl(from_, F_SETFL, O_NONBLOCK);
    emptying_ = std::thread([this] {
        while (!done_) {
            pollfd ready{from_, POLLIN, 0};
            // The 100 ms timeout lets the thread notice done_ within that time.
            if (poll(&ready, 1, 100) <= 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            drain();
        }
    });
}

TraceCollector::~TraceCollector() {
    // What the filter writes from here on goes nowhere, rather than into a pipe nobody reads.
    std::fflush(stdout);
    done_ = true;
    emptying_.join();
    const int nowhere = open("/dev/null", O_WRONLY);
    if (nowhere >= 0) dup2(nowhere, STDOUT_FILENO);
    if (nowhere >= 0) close(nowhere);
    close(from_);
}

std::string TraceCollector::take() {
    // Flushed first, so bytes still in stdio's buffer reach the pipe before it is drained.
    std::fflush(stdout);
    std::lock_guard<std::mutex> lock(mutex_);
    drain();
    std::string bytes;
    bytes.swap(bytes_);
    return bytes;
}

void TraceCollector::drain() {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(from_, buffer, sizeof buffer);
        if (n > 0)
            bytes_.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            return;
    }
}
