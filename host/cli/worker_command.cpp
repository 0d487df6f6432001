// `ormelt-host worker MODULE WxH`: one copy of the filter for a run with several jobs. Not for
// users: the run starts it with the descriptors the protocol names.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/base/host_error.h"
#include "host/base/rgb_frame.h"
#include "host/cli/commands.h"
#include "host/editor/filter_host.h"
#include "host/editor/filter_table_lookup.h"
#include "host/editor/module_loader.h"
#include "host/media/decoded_conversion.h"
#include "host/run/worker_protocol.h"

namespace {

// What the filter writes to standard output, kept for the run command by command. Standard output
// is a pipe, to which no file-size limit applies, emptied by a thread of its own so that the
// filter never waits however much it writes.
class TraceCollector {
  public:
    TraceCollector() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0 || dup2(ends[1], STDOUT_FILENO) < 0)
            throw HostError(std::string("worker: no pipe for the trace: ") + std::strerror(errno));
        close(ends[1]);
        from_ = ends[0];
        fcntl(from_, F_SETFL, O_NONBLOCK);
        emptying_ = std::thread([this] {
            while (!done_) {
                pollfd ready{from_, POLLIN, 0};
                if (poll(&ready, 1, 100) <= 0) continue;
                std::lock_guard<std::mutex> lock(mutex_);
                drain();
            }
        });
    }
    ~TraceCollector() {
        // What the filter writes from here on goes nowhere, rather than into a pipe nobody reads.
        std::fflush(stdout);
        done_ = true;
        emptying_.join();
        const int nowhere = open("/dev/null", O_WRONLY);
        if (nowhere >= 0) dup2(nowhere, STDOUT_FILENO);
        if (nowhere >= 0) close(nowhere);
        close(from_);
    }
    TraceCollector(const TraceCollector &) = delete;
    TraceCollector &operator=(const TraceCollector &) = delete;

    // Everything written since the last call: once flushed, it is in the pipe or taken from it.
    std::string take() {
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(mutex_);
        drain();
        std::string bytes;
        bytes.swap(bytes_);
        return bytes;
    }

  private:
    void drain() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(from_, buffer, sizeof buffer);
            if (n > 0)
                bytes_.append(buffer, size_t(n));
            else if (n == 0 || errno != EINTR)
                return;
        }
    }

    int from_ = -1;
    std::mutex mutex_;
    std::string bytes_;
    std::atomic<bool> done_{false};
    std::thread emptying_;
};

// The worker ends with its run, however the run ends: a run killed outright cannot end it. The
// run that started it made the command socket, so a run already gone before the request took
// effect shows as a parent other than the socket's maker.
void end_with_the_run() {
    ucred maker{};
    socklen_t size = sizeof maker;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 ||
        getsockopt(kWorkerCommandsFd, SOL_SOCKET, SO_PEERCRED, &maker, &size) != 0 ||
        getppid() != maker.pid)
        _exit(EXIT_FAILED);
}

// Where the command's frame lies in the frames' memory; throws for any part of it outside its
// slot or any slot outside the memory.
uint8_t *frame_of(const WorkerCommand &command, uint8_t *frames, size_t memory_bytes) {
    const uint64_t slot_bytes = command.slot_bytes;
    const bool slot_inside = command.slot >= 0 && slot_bytes > 0 &&
                             uint64_t(command.slot) < uint64_t(memory_bytes) / slot_bytes;
    const bool frame_inside =
        command.w > 0 && command.h > 0 &&
        uint64_t(command.w) * uint64_t(command.h) * 3 <= slot_bytes &&
        (!command.planes.decoded() ||
         (command.planes.bytes <= slot_bytes &&
          planes_fit(command.planes, command.w, command.h, command.planes.bytes)));
    if (!slot_inside || !frame_inside)
        throw HostError("worker: a frame outside the frames' memory");
    return frames + uint64_t(command.slot) * slot_bytes;
}

void apply(const WorkerCommand &command, FilterHost &host) {
    // As the run holds them: some the filter itself may have set outside their range.
    for (size_t i = 0; i < host.tracks().size() && i < size_t(kWorkerControls); ++i)
        host.take_track_from_filter(int(i), command.tracks[i]);
    for (size_t i = 0; i < host.checks().size() && i < size_t(kWorkerControls); ++i)
        host.set_check(int(i), command.checks[i] != 0);
}

} // namespace

int worker_command(const std::vector<std::string> &args) {
    int w = 0, h = 0;
    char end = 0;
    if (args.size() != 2 || std::sscanf(args[1].c_str(), "%dx%d%c", &w, &h, &end) != 2 ||
        !frame_size_acceptable(w, h))
        throw usage_error("worker is started by run, with a MODULE and a frame size WxH");
    // Stopping is the run's to decide: it ends its workers by ending their commands.
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    // A file of the filter's grown past the size limit is the filter's write error.
    signal(SIGXFSZ, SIG_IGN);
    end_with_the_run();
    // Nothing the filter starts holds the frames or the pipes, which would keep the run from
    // seeing this worker's end.
    for (const int fd : {kWorkerFramesFd, kWorkerCommandsFd, kWorkerRepliesFd})
        if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
            throw HostError("worker: started without the run's descriptors");
    TraceCollector trace;

    LoadedModule module(args[0]);
    FilterHost host(filter_table_of(module));
    host.prepare(w, h);
    struct stat frames_stat {};
    if (fstat(kWorkerFramesFd, &frames_stat) != 0 || frames_stat.st_size <= 0)
        throw HostError("worker: no memory for frames");
    const size_t memory_bytes = size_t(frames_stat.st_size);
    void *memory =
        mmap(nullptr, memory_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, kWorkerFramesFd, 0);
    if (memory == MAP_FAILED) throw HostError("worker: cannot map the frames' memory");
    auto *frames = static_cast<uint8_t *>(memory);

    DecodedConversion conversion;
    WorkerCommand command;
    while (read_whole(kWorkerCommandsFd, &command, sizeof command)) {
        WorkerReply reply;
        try {
            apply(command, host);
            if (command.op == WorkerCommand::process) {
                uint8_t *slot = frame_of(command, frames, memory_bytes);
                host.keep_inputs_for_picks(command.keep_input != 0);
                host.begin_frame(command.w, command.h);
                if (!command.planes.decoded())
                    host.take_rows(slot, 0, command.h);
                else if (!conversion.to_editor_rows(command.planes, slot, command.w, command.h,
                                                    [&](const uint8_t *rows, int first, int count) {
                                                        host.take_rows(rows, first, count);
                                                    }))
                    throw HostError("worker: cannot convert frame " +
                                    std::to_string(command.frame));
                host.key_frame(int(command.frame), true, command.keep_result ? slot : nullptr);
            } else if (command.op == WorkerCommand::pick) {
                const int updates = host.window_updates();
                reply.taken = host.pick(command.x, command.y) ? 1 : 0;
                reply.window_updates = host.window_updates() - updates;
            } else {
                host.finish();
            }
            for (size_t i = 0; i < host.tracks().size() && i < size_t(kWorkerControls); ++i)
                reply.tracks[i] = host.track(int(i));
        } catch (const std::exception &error) {
            reply.ok = 0;
            std::snprintf(reply.message, sizeof reply.message, "%s", error.what());
        }
        const std::string trace_bytes = trace.take();
        reply.trace_bytes = trace_bytes.size();
        if (!write_whole(kWorkerRepliesFd, &reply, sizeof reply) ||
            !write_whole(kWorkerRepliesFd, trace_bytes.data(), trace_bytes.size()))
            break;
        if (command.op == WorkerCommand::finish) break;
    }
    munmap(memory, memory_bytes);
    return EXIT_OK;
}
