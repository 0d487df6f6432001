#include "host/run/key_in_workers.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <string>

#include "host/base/usable_cores.h"

namespace {

void write_trace(const std::string &bytes) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// Measured at 4K into null (proportional sizes, the run and its workers together): the run itself
// some 22 bytes a pixel with its decoder on 3 threads (each frame thread of the decoder holds some
// 3 bytes a pixel of pictures of its own: some 40 with one thread for each core), each copy some 23
// and 4 MB (its two images, the filter's storage, its three slots).
double run_memory(const MediaInfo &info) {
    return double(info.w) * double(info.h) * (info.decoder_threads > 0 ? 22 : 40);
}

double copy_memory(const MediaInfo &info) {
    return double(info.w) * double(info.h) * 23 + 4e6;
}

// What the copies of the filter may take at a run's default jobs: what keeps the run, its copies
// and its writer's encoder (`writer_memory`) within 1 GB, and at least half a gigabyte. Where the
// encoder alone holds most of a gigabyte (x264 and FFV1 at 4K), the run then holds as much as
// FFmpeg's own encode does and half a gigabyte more at most: FFmpeg's decoder holds more than
// the run does.
double memory_for_copies(const MediaInfo &info, double writer_memory) {
    return std::max(1e9 - run_memory(info) - writer_memory, 0.5e9);
}

} // namespace

double memory_left_by(int jobs, const MediaInfo &info, double writer_memory) {
    return std::max(0.0, memory_for_copies(info, writer_memory) - double(jobs) * copy_memory(info));
}

int64_t key_in_workers(RunPipeline<SharedSlots> &frames, FilterWorkers &workers, KeyingRun &run) {
    FilterHost &host = run.host;
    struct Keying {
        SlotFrame frame;
        int worker;
    };
    std::deque<Keying> keying;
    std::string trace;
    auto command = [&](WorkerCommand::Op op) {
        WorkerCommand c;
        c.op = op;
        for (size_t i = 0; i < host.tracks().size(); ++i)
            c.tracks[i] = host.track(int(i));
        for (size_t i = 0; i < host.checks().size(); ++i)
            c.checks[i] = host.check(int(i));
        return c;
    };
    // Showing a frame for a pick keeps its input, and its result is not wanted.
    auto process = [&](const SlotFrame &frame, int worker, bool for_pick) {
        WorkerCommand c = command(WorkerCommand::process);
        c.slot = frame.slot;
        c.frame = frame.number;
        c.w = frame.w;
        c.h = frame.h;
        c.planes = frame.planes;
        c.keep_input = for_pick ? 1 : 0;
        c.keep_result = !for_pick && frames.writes_pixels() ? 1 : 0;
        workers.send(worker, c);
    };
    auto finish_oldest = [&] {
        Keying oldest = std::move(keying.front());
        keying.pop_front();
        workers.receive(oldest.worker, trace);
        write_trace(trace);
        frames.write(std::move(oldest.frame));
    };

    int64_t done = 0;
    int next_worker = 0;
    SlotFrame frame;
    while (frames.next(frame)) {
        run.check_stop();
        if (run.picks.count(frame.number)) {
            while (!keying.empty())
                finish_oldest();
            // Shown as the editor shows it, then picked, on one copy; the frame is then keyed
            // afresh from its input, which showing it leaves in its slot.
            const int worker = next_worker;
            deliver_picks(
                run, frame.number, frame.w, frame.h,
                [&] {
                    process(frame, worker, true);
                    workers.receive(worker, trace);
                    write_trace(trace);
                },
                [&](const Pick &pick) {
                    WorkerCommand c =
                        command(pick.area ? WorkerCommand::pick_area : WorkerCommand::pick);
                    c.x = pick.x;
                    c.y = pick.y;
                    c.area_w = pick.w;
                    c.area_h = pick.h;
                    workers.send(worker, c);
                    const WorkerReply reply = workers.receive(worker, trace);
                    write_trace(trace);
                    for (size_t i = 0; i < host.tracks().size(); ++i)
                        host.take_track_from_filter(int(i), reply.tracks[i]);
                    return reply.taken != 0;
                });
        }
        if (keying.size() >= size_t(2 * workers.count())) finish_oldest();
        process(frame, next_worker, false);
        keying.push_back({std::move(frame), next_worker});
        next_worker = (next_worker + 1) % workers.count();
        ++done;
    }
    while (!keying.empty())
        finish_oldest();
    return done;
}

MachineCores machine_cores() {
    MachineCores cores;
    cores.usable = usable_cores();
    double minute = 0;
    if (getloadavg(&minute, 1) != 1) return cores;
    // "running/total": the tasks runnable now, this run's own thread among them.
    std::ifstream loadavg("/proc/loadavg");
    std::string averages[3], tasks;
    int running = 0;
    if (loadavg >> averages[0] >> averages[1] >> averages[2] >> tasks &&
        std::sscanf(tasks.c_str(), "%d/", &running) == 1)
        cores.busy = std::max(0.0, std::min(minute, double(running - 1)));
    return cores;
}

int jobs_for(int asked, const MediaInfo &info, int64_t total, const MachineCores &cores,
             double writer_memory) {
    if (asked == 1 || !info.one_size) return 1;
    int jobs = asked;
    if (jobs == 0) {
        const int busy = int(std::min(cores.busy + 0.5, double(cores.usable)));
        jobs = (cores.usable - busy) * 3 / 4;
        // So many copies as keep the run, its copies and its writer within the budget.
        const double copies =
            std::floor(memory_for_copies(info, writer_memory) / copy_memory(info));
        jobs = int(std::max(1.0, std::min({double(jobs), 16.0, copies})));
        if (total > 0) jobs = int(std::min<int64_t>(jobs, total / 4));
    }
    if (total > 0) jobs = int(std::min<int64_t>(jobs, total));
    return std::max(jobs, 1);
}
