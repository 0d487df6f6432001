#include "host/cli/interrupt.h"

#include <csignal>

#include "host/base/host_error.h"
#include "host/media/output_files.h"

#ifndef _WIN32
#include <time.h>
#include <unistd.h>

#include "host/run/filter_workers.h"
#endif

namespace {

volatile std::sig_atomic_t stop_signal = 0;

#ifdef _WIN32

extern "C" void note_stop(int signal) {
    stop_signal = signal;
}

#else

// When the first request to stop came, in monotonic milliseconds.
volatile std::sig_atomic_t first_request_ms = -1;

long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec % 1000000) * 1000 + now.tv_nsec / 1000000;
}

extern "C" void note_stop(int signal) {
    if (stop_signal == 0) stop_signal = signal;
    if (signal == SIGPIPE) return; // every later write to the pipe raises it again
    const long now = monotonic_ms();
    if (first_request_ms < 0) {
        first_request_ms = std::sig_atomic_t(now);
    } else if (now - first_request_ms >= 1000) {
        // Asked again: the user will not wait for the work in hand to come to a stop. One
        // request can come as two signals at once (to the process and to its group): those
        // count once. The workers are in groups of their own, which the request never reached.
        kill_filter_workers_now();
        remove_unfinished_output();
        _exit(EXIT_INTERRUPTED);
    }
}

// Signals whose default ends the process. A fault the processor raised happens again when the
// handler returns, now with the handler it had before (the default, or a sanitizer's that reports
// it); any other signal is raised again.
constexpr int kEndingSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGTRAP,
                                  SIGSYS,  SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU};
constexpr size_t kEndingCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
struct sigaction before_ours[kEndingCount];

extern "C" void end_now(int signal, siginfo_t *info, void *) {
    kill_filter_workers_now();
    remove_unfinished_output();
    for (size_t i = 0; i < kEndingCount; ++i)
        if (kEndingSignals[i] == signal) sigaction(signal, &before_ours[i], nullptr);
    const bool fault =
        signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
    if (fault && info && info->si_code > 0) return;
    raise(signal);
}

void install_stop(int signal) {
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

void install_end(size_t index) {
    struct sigaction action {};
    action.sa_sigaction = end_now;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigaction(kEndingSignals[index], &action, &before_ours[index]);
}

#endif

} // namespace

void catch_interrupts() {
#ifdef _WIN32
    std::signal(SIGINT, note_stop);
    std::signal(SIGTERM, note_stop);
#else
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        install_stop(signal);
    for (size_t i = 0; i < kEndingCount; ++i)
        install_end(i);
    // A file grown past the size limit is a write error, reported as one.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool interrupted() {
    return stop_signal != 0;
}

std::string interruption() {
#ifndef _WIN32
    if (stop_signal == SIGPIPE) return "standard output was closed";
    if (stop_signal == SIGHUP) return "the terminal was closed";
#endif
    return "interrupted";
}
