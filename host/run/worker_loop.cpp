#include "host/run/worker_loop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/base/host_error.h"
#include "host/editor/area_pick.h"
#include "host/editor/filter_host.h"
#include "host/editor/filter_table_lookup.h"
#include "host/editor/module_loader.h"
#include "host/media/decoded_conversion.h"
#include "host/run/trace_collector.h"
#include "host/run/worker_protocol.h"

namespace {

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

int serve_as_worker(const std::string &module_path, int w, int h) {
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

    LoadedModule module(module_path);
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
            } else if (command.op == WorkerCommand::pick_area) {
                reply.taken =
                    pick_area(host, {command.x, command.y, command.area_w, command.area_h}) ? 1 : 0;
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
