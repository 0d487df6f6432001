#include "host/run/filter_workers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/base/large_pages.h"
#include "host/base/padded_layout.h"

namespace {

// The ids of the workers running, where a signal handler can find them; 0 is a free place. An id
// is forgotten before its process is reaped, so that it never names a process started since.
constexpr int kMostWorkers = 64;
std::atomic<pid_t> running_workers[kMostWorkers];
static_assert(std::atomic<pid_t>::is_always_lock_free, "read by signal handlers");

void note_running(pid_t pid) {
    for (std::atomic<pid_t> &place : running_workers) {
        pid_t free = 0;
        if (place.compare_exchange_strong(free, pid)) return;
    }
}

void forget_running(pid_t pid) {
    for (std::atomic<pid_t> &place : running_workers) {
        pid_t known = pid;
        if (place.compare_exchange_strong(known, 0)) return;
    }
}

// The worker and anything the filter started in its process group, stopped ones included.
void kill_worker(pid_t pid) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

std::string how_it_ended(int status) {
    if (WIFSIGNALED(status))
        return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

// The run's environment for its workers, with glibc asked to offer the kernel large pages for
// its large blocks: the filter's working storage, some 25 bytes a pixel, is then faulted in a
// few pages rather than thousands. A setting of the caller's own for it is kept.
std::vector<std::string> worker_environment() {
    return with_large_pages(current_environment());
}

} // namespace

FilterWorkers::FilterWorkers(const std::string &program, const std::string &module, int count,
                             int slots, int w, int h)
    : slot_bytes_(frame_slot_bytes(size_t(w), size_t(h))), slots_(slots) {
    // What was started is ended again where starting fails part way.
    struct Undo {
        FilterWorkers *started;
        ~Undo() {
            if (started) started->release();
        }
    } undo{this};
    memory_bytes_ = size_t(slots) * slot_bytes_;
    // Each worker makes its images for this size while the first frames are being decoded.
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    memory_fd_ = memfd_create("ormelt-frames", MFD_CLOEXEC);
    if (memory_fd_ < 0 || ftruncate(memory_fd_, off_t(memory_bytes_)) != 0)
        throw FramesNotShared(std::string("cannot share frames with the workers: ") +
                              std::strerror(errno));
    void *memory = mmap(nullptr, memory_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, memory_fd_, 0);
    if (memory == MAP_FAILED)
        throw FramesNotShared(std::string("cannot share frames with the workers: ") +
                              std::strerror(errno));
    memory_ = static_cast<uint8_t *>(memory);
    std::vector<std::string> environment = worker_environment();
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    for (int i = 0; i < count; ++i) {
        int commands[2], replies[2];
        // Commands go through a socket, which a send can ask not to raise SIGPIPE when the worker
        // has gone: the run's own SIGPIPE handler is for its standard output.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0)
            throw HostError("cannot start the workers");
        if (pipe2(replies, O_CLOEXEC) != 0) {
            close(commands[0]);
            close(commands[1]);
            throw HostError("cannot start the workers");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, memory_fd_, kWorkerFramesFd);
        posix_spawn_file_actions_adddup2(&actions, commands[0], kWorkerCommandsFd);
        posix_spawn_file_actions_adddup2(&actions, replies[1], kWorkerRepliesFd);
        posix_spawn_file_actions_addclosefrom_np(&actions, kWorkerRepliesFd + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigfillset(&defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        // A group of its own: Ctrl-C is the run's to handle, which then ends its workers.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                  POSIX_SPAWN_SETPGROUP);
        std::vector<char *> argv{const_cast<char *>(program.c_str()), const_cast<char *>("worker"),
                                 const_cast<char *>(module.c_str()),
                                 const_cast<char *>(size.c_str()), nullptr};
        Worker worker;
        const int error = posix_spawn(&worker.pid, program.c_str(), &actions, &attributes,
                                      argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(commands[0]);
        close(replies[1]);
        worker.commands = commands[1];
        worker.replies = replies[0];
        if (error != 0) {
            close(worker.commands);
            close(worker.replies);
            throw HostError("cannot start a worker: " + std::string(std::strerror(error)));
        }
        note_running(worker.pid);
        workers_.push_back(worker);
    }
    undo.started = nullptr;
}

FilterWorkers::~FilterWorkers() {
    release();
}

void FilterWorkers::release() {
    // Everything wanted of them has been answered, or the run has failed: a worker still busy
    // with a frame need not finish it.
    for (Worker &worker : workers_) {
        if (worker.commands >= 0) close(worker.commands);
        if (worker.replies >= 0) close(worker.replies);
        if (worker.pid > 0) kill_worker(worker.pid);
    }
    for (Worker &worker : workers_)
        end(worker);
    workers_.clear();
    if (memory_) munmap(memory_, memory_bytes_);
    if (memory_fd_ >= 0) close(memory_fd_);
    memory_ = nullptr;
    memory_fd_ = -1;
}

void FilterWorkers::send(int index, WorkerCommand command) {
    Worker &worker = workers_[size_t(index)];
    command.slot_bytes = slot_bytes_;
    const auto *at = reinterpret_cast<const char *>(&command);
    for (size_t left = sizeof command; left > 0;) {
        const ssize_t n = ::send(worker.commands, at, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) lost(worker);
        at += n;
        left -= size_t(n);
    }
}

WorkerReply FilterWorkers::receive(int index, std::string &trace) {
    Worker &worker = workers_[size_t(index)];
    WorkerReply reply;
    read_reply(worker, &reply, sizeof reply);
    trace.resize(size_t(reply.trace_bytes));
    if (!trace.empty()) read_reply(worker, &trace[0], trace.size());
    if (!reply.ok) {
        reply.message[sizeof reply.message - 1] = 0;
        throw HostError(reply.message);
    }
    return reply;
}

void FilterWorkers::read_reply(Worker &worker, void *data, size_t size) {
    auto *at = static_cast<char *>(data);
    while (size > 0) {
        pollfd ready{worker.replies, POLLIN, 0};
        const int events = poll(&ready, 1, 100);
        if (events < 0 && errno != EINTR) lost(worker);
        if (events > 0) {
            const ssize_t n = read(worker.replies, at, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) lost(worker);
            at += n;
            size -= size_t(n);
            continue;
        }
        if (check_) check_();
        // Ended, although a process the filter started may still hold the pipe open.
        siginfo_t info{};
        if (waitid(P_PID, id_t(worker.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == worker.pid)
            lost(worker);
    }
}

void FilterWorkers::end(Worker &worker) {
    if (worker.pid <= 0) return;
    forget_running(worker.pid);
    int status = 0;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    worker.pid = -1;
}

void FilterWorkers::lost(Worker &worker) {
    // A worker closes its pipes a moment before it can be reaped: it is given a while to end
    // by itself, so that the message says how it ended. Whatever the filter started ends with
    // it, and a worker that closed its replies but lives on is ended too.
    bool ended = false;
    for (int waited_ms = 0; !ended && waited_ms < 2000; waited_ms += 10) {
        siginfo_t info{};
        ended = waitid(P_PID, id_t(worker.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == worker.pid;
        if (!ended) usleep(10000);
    }
    kill_worker(worker.pid);
    forget_running(worker.pid);
    int status = 0;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    worker.pid = -1;
    const std::string how = ended ? how_it_ended(status) : "it stopped answering";
    throw HostError("a worker process of the filter ended unexpectedly (" + how + ")");
}

void kill_filter_workers_now() {
    for (std::atomic<pid_t> &place : running_workers) {
        const pid_t pid = place.load();
        if (pid > 0) kill_worker(pid);
    }
}
