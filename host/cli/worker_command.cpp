// `ormelt-host worker MODULE WxH`: one copy of the filter for a run with several jobs. Not for
// users: the run starts it with the descriptors the protocol names.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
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

// What the filter wrote to standard output since the last call; standard output is a file of
// the worker's own, emptied each time.
std::string take_trace() {
    std::fflush(stdout);
    const off_t size = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    std::string bytes(size > 0 ? size_t(size) : 0, '\0');
    if (!bytes.empty() && pread(STDOUT_FILENO, &bytes[0], bytes.size(), 0) != ssize_t(size))
        bytes.clear();
    if (ftruncate(STDOUT_FILENO, 0) != 0) bytes.clear();
    std::fseek(stdout, 0, SEEK_SET);
    return bytes;
}

void apply(const WorkerCommand &command, FilterHost &host) {
    for (size_t i = 0; i < host.tracks().size() && i < size_t(kWorkerControls); ++i)
        host.set_track(int(i), command.tracks[i]);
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
    const int trace = memfd_create("ormelt-trace", MFD_CLOEXEC);
    if (trace < 0 || dup2(trace, STDOUT_FILENO) < 0)
        throw HostError(std::string("worker: no file for the trace: ") + std::strerror(errno));
    close(trace);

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
                const uint64_t bytes = uint64_t(command.w) * uint64_t(command.h) * 3;
                const uint64_t at = uint64_t(command.slot) * command.slot_bytes;
                if (command.w <= 0 || command.h <= 0 || bytes > command.slot_bytes ||
                    command.planes.bytes > command.slot_bytes || at + bytes > memory_bytes ||
                    at + command.planes.bytes > memory_bytes)
                    throw HostError("worker: a frame outside the frames' memory");
                host.keep_inputs_for_picks(command.keep_input != 0);
                uint8_t *slot = frames + at;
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
        const std::string trace_bytes = take_trace();
        reply.trace_bytes = trace_bytes.size();
        if (!write_whole(kWorkerRepliesFd, &reply, sizeof reply) ||
            !write_whole(kWorkerRepliesFd, trace_bytes.data(), trace_bytes.size()))
            break;
        if (command.op == WorkerCommand::finish) break;
    }
    munmap(memory, memory_bytes);
    return EXIT_OK;
}
