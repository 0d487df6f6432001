#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>

#include "host/cli/commands.h"
#include "host/editor/filter_host.h"
#ifndef _WIN32
#include "host/run/filter_workers.h"
#include "host/run/slot_pipeline.h"
#include <sched.h>
#endif
#include "host/base/host_error.h"
#include "host/base/whole_number.h"
#include "host/cli/interrupt.h"
#include "host/cli/run_options.h"
#include "host/editor/filter_table_lookup.h"
#include "host/editor/module_loader.h"
#include "host/media/media.h"
#include "host/media/output_files.h"
#include "host/run/frame_pipeline.h"
#include "host/run/progress.h"
#include "host/run/trace_output.h"

namespace {

void apply_settings(const RunOptions &options, FilterHost &host) {
    for (const auto &[key, value] : options.tracks) {
        const int index = host.track_index(key);
        host.set_track(index, parse_int(value, "--track " + key));
    }
    for (const auto &[key, value] : options.checks)
        host.set_check(host.check_index(key), parse_switch(value, "--check " + key));
}

HostError interrupted_error(const std::string &output) {
    return HostError(interruption() + "; " + output + " was not written", EXIT_INTERRUPTED);
}

std::string frame_range_text(int64_t first, int64_t last) {
    return std::to_string(first) + "-" + (last >= 0 ? std::to_string(last) : std::string());
}

void check_pick_inside(const Pick &pick, int64_t frame, int w, int h) {
    if (pick.x >= w || pick.y >= h)
        throw usage_error("pick " + std::to_string(pick.x) + "," + std::to_string(pick.y) +
                          " is outside frame " + std::to_string(frame) + " (" + std::to_string(w) +
                          "x" + std::to_string(h) + ")");
}

// Tells the user what a pick changed in the settings window.
void report_pick(const Pick &pick, int64_t frame, bool taken, const std::vector<int> &before,
                 const FilterHost &host, Progress &progress) {
    progress.clear();
    std::string changes;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != host.track(int(i)))
            changes += (changes.empty() ? "" : ", ") + host.tracks()[i].name + " " +
                       std::to_string(before[i]) + " -> " + std::to_string(host.track(int(i)));
    std::cerr << "ormelt-host: pick at " << pick.x << "," << pick.y << " of frame " << frame << ": "
              << (!taken            ? "the filter did not take it"
                  : changes.empty() ? "no setting changed"
                                    : changes)
              << "\n";
}

// Picks delivered on the frame they name: the frame as the editor shows it first, then each
// double-click, reported to the user. `show` processes the frame, w x h, once; `pick` delivers one.
template <typename Show, typename PickOne>
void deliver_picks(std::multimap<int64_t, Pick> &picks, int64_t number, int w, int h,
                   FilterHost &host, Progress &progress, Show show, PickOne pick) {
    const auto [begin, end] = picks.equal_range(number);
    if (begin == end) return;
    show();
    for (auto it = begin; it != end; ++it) {
        check_pick_inside(it->second, number, w, h);
        std::vector<int> before;
        for (size_t i = 0; i < host.tracks().size(); ++i)
            before.push_back(host.track(int(i)));
        const bool taken = pick(it->second);
        report_pick(it->second, number, taken, before, host, progress);
    }
    picks.erase(begin, end);
}

// One copy of the filter, in this process, as the editor runs it.
int64_t key_in_process(FramePipeline &frames, FilterHost &host, std::multimap<int64_t, Pick> &picks,
                       Progress &progress, const std::string &output) {
    int64_t number = 0, done = 0;
    RgbFrame shown;
    while (const RgbFrame *frame = frames.next(number)) {
        if (interrupted()) throw interrupted_error(output);
        deliver_picks(
            picks, number, frame->w, frame->h, host, progress,
            [&] { host.process(*frame, int(number), shown); },
            [&](const Pick &pick) { return host.pick(pick.x, pick.y); });
        host.process(*frame, int(number), frames.result());
        frames.write();
        ++done;
    }
    return done;
}

#ifndef _WIN32
void write_trace(const std::string &bytes) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// Several copies of the filter in worker processes, keying frames side by side. The frames, the
// trace bytes and the picks come out in order, as from one copy: a pick waits for every earlier
// frame, and its settings go with every later one.
int64_t key_in_workers(SlotPipeline &frames, FilterWorkers &workers, FilterHost &host,
                       std::multimap<int64_t, Pick> &picks, Progress &progress,
                       const std::string &output) {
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
        if (interrupted()) throw interrupted_error(output);
        if (picks.count(frame.number)) {
            while (!keying.empty())
                finish_oldest();
            // Shown as the editor shows it, then picked, on one copy; the frame is then keyed
            // afresh from its input, which showing it leaves in its slot.
            const int worker = next_worker;
            deliver_picks(
                picks, frame.number, frame.w, frame.h, host, progress,
                [&] {
                    process(frame, worker, true);
                    workers.receive(worker, trace);
                    write_trace(trace);
                },
                [&](const Pick &pick) {
                    WorkerCommand c = command(WorkerCommand::pick);
                    c.x = pick.x;
                    c.y = pick.y;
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

// Copies of the filter to key with: as asked, or three for every four cores (the decoder and
// the encoder want the others) as far as memory allows (each copy holds its own working images
// and two frames of the run, under 30 bytes a pixel in all). One where frames change size, or
// there are few of them.
int jobs_for(const RunOptions &options, const MediaInfo &info, int64_t total) {
    if (options.jobs == 1 || !info.one_size) return 1;
    int jobs = options.jobs;
    if (jobs == 0) {
        cpu_set_t cpus;
        jobs = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) * 3 / 4 : 1;
        const double pixels = double(info.w) * double(info.h);
        const double per_copy = pixels * 30 + 16e6; // some 24 bytes a pixel measured
        jobs = std::min({jobs, 16, int(1.6e9 / per_copy)});
    }
    if (total > 0) jobs = int(std::min<int64_t>(jobs, total));
    return std::max(jobs, 1);
}
#endif
} // namespace

int run_command(const std::vector<std::string> &args) {
    // Before anything is opened, so that no way of stopping the run can leave a temporary.
    catch_interrupts();
    const RunOptions options = parse_run_options(args);
    if (options.help) {
        std::cout << kRunHelp;
        return EXIT_OK;
    }
    if (options.output != kNullOutput && same_file(options.input, options.output))
        throw usage_error("the output '" + options.output + "' names the input");

    LoadedModule module(module_path_or_default(options.module));
    FilterHost host(filter_table_of(module));
    apply_settings(options, host);

    std::unique_ptr<FrameReader> reader = open_reader(options.input);
    reader->give_editor_order();
    host.keep_inputs_for_picks(!options.picks.empty());
    const MediaInfo &info = reader->info();
    const int64_t first = options.first_frame;
    const int64_t last = options.last_frame;
    if (info.frames_exact && first >= info.frames)
        throw usage_error("--frames " + frame_range_text(first, last) + ": the input has " +
                          std::to_string(info.frames) + " frames (0-" +
                          std::to_string(info.frames - 1) + ")");
    // The last frame run, where the input says how many it has.
    const int64_t last_run =
        info.frames_exact && (last < 0 || last >= info.frames) ? info.frames - 1 : last;
    std::multimap<int64_t, Pick> picks;
    for (Pick pick : options.picks) {
        if (pick.frame < 0) pick.frame = first;
        if (pick.frame < first || (last >= 0 && pick.frame > last) ||
            (info.frames_exact && pick.frame >= info.frames))
            throw usage_error("pick at frame " + std::to_string(pick.frame) +
                              " is outside the frames run (" + frame_range_text(first, last_run) +
                              ")");
        // Known before any work where every frame has the first one's size; otherwise when the
        // picked frame is reached.
        if (info.one_size || pick.frame == 0) check_pick_inside(pick, pick.frame, info.w, info.h);
        picks.emplace(pick.frame, pick);
    }

    OutputRequest request;
    request.input = info;
    request.first_frame = first;
    request.end_frame = last >= 0 ? last + 1 : -1;
    OutputFiles files;
    std::unique_ptr<FrameWriter> writer = open_writer(options.output, request, *reader, files);

    int64_t total = info.frames >= 0 ? info.frames - first : -1;
    if (last >= 0 && (total < 0 || last + 1 - first < total)) total = last + 1 - first;
    Progress progress(total,
                      options.progress_lines ? Progress::Mode::lines : Progress::Mode::terminal);
    TraceOutput trace(options.trace, files, progress);
    // Every frame keyed; then whatever the run asked for that the input never came to.
    auto check_all_keyed = [&](int64_t keyed, int64_t frames_read) {
        if (keyed == 0)
            throw HostError("the input '" + options.input + "' has no frames in " +
                            frame_range_text(first, last));
        if (!picks.empty())
            throw usage_error("pick at frame " + std::to_string(picks.begin()->first) +
                              " was never reached: the input has " + std::to_string(frames_read) +
                              " frames");
    };
    int64_t done = 0;
    // Where keying in this process begins, with the reader there: the first frame, or the first
    // that the workers' slots could not hold; -1 when the workers keyed every frame.
    int64_t reader_at = 0;
#ifndef _WIN32
    const int jobs = jobs_for(options, info, total);
    std::unique_ptr<FilterWorkers> workers;
    try {
        // Three slots a copy: one keyed, one waiting for it, one being read or written.
        if (jobs > 1)
            workers = std::make_unique<FilterWorkers>(executable_path(), module.path(), jobs,
                                                      3 * jobs, info.w, info.h);
    } catch (const FramesNotShared &refusal) {
        std::cerr << "ormelt-host: " << refusal.what() << "; keying in one process\n";
    }
    if (workers) {
        // A stop request is seen whatever the workers do, stopped ones included.
        workers->check_while_waiting([&] {
            if (interrupted()) throw interrupted_error(options.output);
        });
        SlotPipeline frames(*reader, *writer, first, last, progress, *workers);
        done = key_in_workers(frames, *workers, host, picks, progress, options.output);
        // A frame that outgrew the slots, and those after it, are keyed here, as a run in one
        // process from the start would key them.
        reader_at = frames.larger_frame();
        if (reader_at < 0) check_all_keyed(done, frames.frames_read());
        frames.finish();
    }
    workers.reset();
#endif
    if (reader_at >= 0) {
        FramePipeline frames(*reader, *writer, std::max(first, reader_at), last, progress,
                             reader_at);
        done += key_in_process(frames, host, picks, progress, options.output);
        check_all_keyed(done, frames.frames_read());
        frames.finish();
    }
    host.finish();
    trace.finish();
    writer->finish();
    if (interrupted()) throw interrupted_error(options.output);
    files.commit();
    std::fflush(stdout);
    progress.clear();
    if (options.output != kNullOutput)
        std::cerr << "ormelt-host: " << done << (done == 1 ? " frame" : " frames") << " written to "
                  << options.output << "\n";
    if (is_numbered_pattern(options.output)) {
        const std::string after = expand_pattern(options.output, done + 1);
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(after, error)))
            std::cerr << "ormelt-host: " << after
                      << " and any images after it are from an earlier run\n";
    }
    return EXIT_OK;
}
