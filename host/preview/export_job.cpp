/*
 * Runs one program as a child process and follows it from a thread until it ends. start() spawns
 * it under the mutex, with standard output discarded and standard error sent into a pipe. It then
 * hands the pipe's read end to follow(), which turns progress lines into done and total, gathers
 * the other lines as messages, reaps the child and sets the final state. cancel() and end_now()
 * signal the child by pid_, which follow() clears under the same mutex only after reaping. A new
 * start() joins the previous follower first.
 */
#include "host/preview/export_job.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/base/host_error.h"

// The server's own environment, passed to the child unchanged.
extern char **environ;

namespace {

// Reads "frame N" or "frame N of M" from a progress line; false for any other line.
bool parse_progress(const std::string &line, int64_t &done, int64_t &total) {
    long long n = 0;
    long long m = 0;
    char rest = 0;
    // sscanf counts only successful assignments, so the trailing %c refuses extra text: "frame 3
    // of 10" gives 2, while "frame 3 of 10x" gives 3 and is not taken here.
    if (std::sscanf(line.c_str(), "frame %lld of %lld%c", &n, &m, &rest) == 2) {
        done = n;
        total = m;
        return true;
    }
    // "frame 7" gives 1 and sets only done, leaving total as the last "of" line set it (or -1).
    if (std::sscanf(line.c_str(), "frame %lld%c", &n, &rest) == 1) {
        done = n;
        return true;
    }
    return false;
}

} // namespace

ExportJob::~ExportJob() {
    cancel();
    if (follower_.joinable()) follower_.join();
}

bool ExportJob::start(const std::vector<std::string> &arguments, const std::string &output,
                      const std::string &command) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A run is running until follow() sets done or failed under this lock; only after that can the
    // old follower be joined here without waiting long.
    if (status_.state == ExportStatus::State::running) return false;
    if (follower_.joinable()) follower_.join();

    int pipe_ends[2];
    // Close-on-exec keeps both ends out of other children; the dup2 onto standard error leaves
    // that descriptor open in this child.
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        throw HostError(std::string("cannot start the run: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    // Nothing of the server's, its listening socket above all, goes to the run.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // The child starts with no signal blocked, whatever the spawning thread had blocked, so the
    // SIGTERM from cancel() reaches it.
    posix_spawnattr_setsigmask(&attributes, &none);
    // Its own process group: Ctrl-C in the preview's terminal is the preview's to handle, which
    // then stops the run in an orderly way.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Without these flags the mask and process group set above are ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // argv[0] is used as a path, not searched for in PATH.
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copy of the write end must close, or read() in follow() would never see end of
    // file.
    close(pipe_ends[1]);
    if (error != 0) {
        close(pipe_ends[0]);
        throw HostError("cannot start '" + arguments[0] + "': " + std::strerror(error));
    }

    pid_ = pid;
    cancelled_ = false;
    // Clears the previous run's progress and message; total goes back to -1.
    status_ = ExportStatus{};
    status_.state = ExportStatus::State::running;
    status_.output = output;
    status_.command = command;
    // The follower owns the read end from here and closes it.
    follower_ = std::thread(&ExportJob::follow, this, pipe_ends[0]);
    return true;
}

void ExportJob::follow(int from_child) {
    std::string pending;
    std::string messages;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(from_child, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file, when the child and anything it shares standard error with have
        // closed it; any other read error ends the following too.
        if (n <= 0) break;
        pending.append(buffer, size_t(n));
        size_t end;
        // A line split across reads stays in pending until its newline arrives.
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::lock_guard<std::mutex> lock(mutex_);
            // Progress is written under the lock so status() sees it; messages stop growing once
            // past 64 KiB, though the line that crosses it is kept whole.
            if (!parse_progress(line, status_.done, status_.total) && messages.size() < 65536)
                messages += line + "\n";
        }
    }
    close(from_child);
    // Text after the last newline is kept as well.
    messages += pending;

    std::unique_lock<std::mutex> lock(mutex_);
    const pid_t pid = pid_;
    lock.unlock();
    // Waits without reaping, so that cancel() never signals a process id already handed on.
    siginfo_t info{};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    lock.lock();
    int wait_status = 0;
    // Reaping and clearing pid_ under one lock means cancel() either sees the pid still unreaped
    // or sees -1.
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // A run ended by a signal, SIGTERM from cancel() included, counts as failed.
    const bool ok = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
    status_.state = ok ? ExportStatus::State::done : ExportStatus::State::failed;
    status_.message = messages;
    if (!ok && messages.empty())
        status_.message = "the run ended with status " + std::to_string(wait_status);
}

void ExportJob::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing to stop once follow() has reaped the run, or before any start.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Only the first request's time is kept, so repeated cancels do not push back end_now()'s
    // second one.
    if (!cancelled_) cancelled_at_ = std::chrono::steady_clock::now();
    cancelled_ = true;
}

void ExportJob::end_now() {
    using namespace std::chrono;
    cancel();
    std::unique_lock<std::mutex> lock(mutex_);
    // The run may already have ended after the SIGTERM above.
    if (pid_ <= 0) return;
    // The run takes a request that comes a second or more after its first as one to end at
    // once; one sooner counts as the same request.
    const steady_clock::time_point asked_again = cancelled_at_ + milliseconds(1100);
    lock.unlock();
    // The lock is released so follow() can reap meanwhile; when the first cancel was over 1.1 s
    // ago this returns at once.
    std::this_thread::sleep_until(asked_again);
    lock.lock();
    if (pid_ > 0) kill(pid_, SIGTERM);
    // Checks every 50 ms, up to 100 times (about 5 s), for follow() to clear pid_.
    for (int waited_ms = 0; pid_ > 0 && waited_ms < 5000; waited_ms += 50) {
        lock.unlock();
        std::this_thread::sleep_for(milliseconds(50));
        lock.lock();
    }
    // Its workers end with it.
    if (pid_ > 0) kill(pid_, SIGKILL);
}

void ExportJob::wait() {
    // Takes no lock; a run never started leaves nothing to join.
    if (follower_.joinable()) follower_.join();
}

ExportStatus ExportJob::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}
