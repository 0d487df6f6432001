#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>

#include "host/cli/commands.h"
#include "host/editor/filter_host.h"
#ifndef _WIN32
#include <unistd.h>

#include "host/run/key_in_workers.h"
#endif
#include "host/base/host_error.h"
#include "host/base/large_pages.h"
#include "host/base/whole_number.h"
#include "host/cli/interrupt.h"
#include "host/cli/run_options.h"
#include "host/cli/terminal_question.h"
#include "host/editor/area_pick.h"
#include "host/editor/filter_table_lookup.h"
#include "host/editor/module_loader.h"
#include "host/media/in_place_target.h"
#include "host/media/media.h"
#include "host/media/output_files.h"
#include "host/run/key_in_process.h"
#ifdef ORMELT_HAVE_FREI0R_HOST
#include "host/editor/frei0r_bridge.h"
#include "host/run/key_with_frei0r.h"
#endif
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

#ifndef _WIN32
// The lean worker program built beside this one, or this one itself where it is missing.
std::string worker_program() {
    const std::string lean = executable_directory() + "/ormelt-worker";
    return access(lean.c_str(), X_OK) == 0 ? lean : executable_path();
}
#endif

std::string frame_range_text(int64_t first, int64_t last) {
    return std::to_string(first) + "-" + (last >= 0 ? std::to_string(last) : std::string());
}

// Tells the user what a pick changed in the settings window.
void report_pick(const Pick &pick, int64_t frame, bool taken, const std::vector<int> &before,
                 const FilterHost &host, Progress &progress) {
    progress.clear();
    std::string changes;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != host.track(int(i)))
            changes += (changes.empty() ? "" : ", ") + control_label(host.tracks()[i]) + " " +
                       std::to_string(before[i]) + " -> " + std::to_string(host.track(int(i)));
    std::cerr << "ormelt-host: " << pick_text(pick) << " of frame " << frame << ": "
              << (!taken            ? "the filter did not take it"
                  : changes.empty() ? "no setting changed"
                                    : changes)
              << "\n";
}

#ifdef ORMELT_HAVE_FREI0R_HOST
// Tells the user what an area pick set in the plug-in, as --param would set it.
Frei0rPicked report_frei0r_pick(Progress &progress) {
    return [&progress](const Pick &pick, int64_t frame, const std::vector<Frei0rSetting> &set) {
        progress.clear();
        std::string changes;
        for (const Frei0rSetting &setting : set)
            changes += (changes.empty() ? "" : ", ") + setting.name + "=" + setting.value;
        std::cerr << "ormelt-host: " << pick_text(pick) << " of frame " << frame << ": " << changes
                  << "\n";
    };
}

// The plug-in with the module's settings carried over, then its own.
void apply_frei0r_settings(const RunOptions &options, const FilterHost &host,
                           Frei0rFilter &filter) {
    std::vector<int> tracks, checks, default_tracks, default_checks;
    for (size_t i = 0; i < host.tracks().size(); ++i) {
        tracks.push_back(host.track(int(i)));
        default_tracks.push_back(host.tracks()[i].default_value);
    }
    for (size_t i = 0; i < host.checks().size(); ++i) {
        checks.push_back(host.check(int(i)));
        default_checks.push_back(host.checks()[i].default_value);
    }
    if (!options.tracks.empty() || !options.checks.empty())
        carry_module_settings(tracks, checks, default_tracks, default_checks, filter);
    if (options.transparent) filter.set(kFrei0rOutputParameter, kFrei0rTransparentOutput);
    for (const auto &[key, value] : options.params)
        filter.set(key, value);
}
#endif
// The entries the run would replace: the output, or every image of a pattern that the run is
// known to write (the first when how many is not known), and the trace file.
std::vector<std::string> replaced_by_run(const RunOptions &options, int64_t frames) {
    std::vector<std::string> targets;
    if (options.output != kNullOutput && !is_numbered_pattern(options.output))
        targets.push_back(options.output);
    if (options.output != kNullOutput && is_numbered_pattern(options.output))
        for (int64_t n = 1; n <= std::max<int64_t>(frames, 1); ++n)
            targets.push_back(expand_pattern(options.output, n));
    // A device or an open descriptor is written into, not replaced.
    if (!options.trace.empty() && options.trace != "-" && !written_in_place(options.trace))
        targets.push_back(options.trace);
    return existing_entries(targets);
}

// A trace file that would take the place of the input or of the output, or land in a folder.
void check_trace_target(const RunOptions &options) {
    const std::string &trace = options.trace;
    if (trace.empty() || trace == "-") return;
    const auto refuse_if_names = [&trace](const std::string &path, const std::string &what) {
        if (same_file(trace, path)) throw usage_error("--trace '" + trace + "' names the " + what);
        if (is_numbered_pattern(path) && image_number(path, trace) >= 0)
            throw usage_error("--trace '" + trace + "' names an image of the " + what + " '" +
                              path + "'");
    };
    refuse_if_names(options.input, "input");
    if (options.output != kNullOutput) refuse_if_names(options.output, "output");
    std::error_code error;
    if (std::filesystem::is_directory(trace, error))
        throw usage_error("--trace '" + trace + "' is a folder");
}

// As FFmpeg does: -y replaces, -n never does, and without either a person at the terminal is
// asked; a run that nobody can be asked about replaces nothing.
void settle_replacing(const RunOptions &options, int64_t frames, OutputFiles &files) {
    if (options.replacing == Replacing::always) {
        files.replace_existing(true);
        return;
    }
    const std::vector<std::string> there = replaced_by_run(options, frames);
    if (there.empty()) return;
    const std::string more =
        there.size() > 1 ? " (and " + std::to_string(there.size() - 1) + " more of this run's)"
                         : "";
    if (options.replacing == Replacing::never)
        throw HostError("'" + there[0] + "' is there already" + more + "; -n: not replaced");
    if (!someone_can_answer())
        throw HostError("'" + there[0] + "' is there already" + more +
                        "; -y replaces it, -n never does");
    const bool yes =
        answer_is_yes("File '" + there[0] + "' already exists" + more + ". Overwrite? [y/N] ");
    if (interrupted()) throw interrupted_error(options.output);
    if (!yes) throw HostError("not overwriting '" + there[0] + "'");
    files.replace_existing(true);
}

} // namespace

int run_command(const std::vector<std::string> &args) {
    const RunOptions options = parse_run_options(args);
#ifndef _WIN32
    // A lossless encoder's memory comes in fresh pages: FFV1's zero-filled buffer for its largest
    // packet (148 bytes a pixel) and megabytes of packets every frame. In large pages that is a
    // few faults rather than thousands (noise at 4K into FFV1 took half the time). glibc takes
    // the setting only as a process starts. Nothing is open yet, and stopping now leaves nothing
    // behind.
    if (!options.help && writes_lossless_video(options.output) && !large_pages_setting_given()) {
        std::vector<std::string> again{"run"};
        again.insert(again.end(), args.begin(), args.end());
        std::cout.flush();
        std::cerr.flush();
        restart_with_large_pages(again);
    }
#endif
    // Before anything is opened, so that no way of stopping the run can leave a temporary.
    catch_interrupts();
    if (options.help) {
        std::cout << run_help();
        return EXIT_OK;
    }
    if (options.output != kNullOutput && same_file(options.input, options.output))
        throw usage_error("the output '" + options.output + "' names the input");
    check_one_numbering_field(options.output);
    check_trace_target(options);

    const bool frei0r = runs_frei0r(options);
    LoadedModule module(module_path_or_default(options.module));
    FilterHost host(filter_table_of(module));
    apply_settings(options, host);
#ifdef ORMELT_HAVE_FREI0R_HOST
    std::unique_ptr<Frei0rPlugin> plugin;
    std::unique_ptr<Frei0rFilter> frei0r_filter;
    if (frei0r) {
        plugin = std::make_unique<Frei0rPlugin>(frei0r_plugin_path_or_default(options.frei0r));
        frei0r_filter = std::make_unique<Frei0rFilter>(*plugin);
        apply_frei0r_settings(options, host, *frei0r_filter);
        if (options.filter.empty())
            std::cerr << "ormelt-host: keying with the frei0r plug-in " << plugin->path() << " ("
                      << (options.params.empty() ? "--transparent" : "--param")
                      << " asks for what only it does)\n";
        if (options.jobs > 1)
            std::cerr << "ormelt-host: --jobs " << options.jobs
                      << ": the frei0r plug-in keys in this process, one frame at a time\n";
    }
#else
    if (frei0r) throw usage_error("this build of the host cannot load frei0r plug-ins");
#endif

    std::unique_ptr<FrameReader> reader = open_reader(options.input);
    // frei0r plug-ins take red, green, blue: the editor's order would only be swapped back.
    if (!frei0r) reader->give_editor_order();
    host.keep_inputs_for_picks(!options.picks.empty());
    for (const Pick &pick : options.picks)
        if (pick.area && !frei0r && !filter_takes_area_picks(host))
            throw usage_error("--pick-area: the filter " + host.name() +
                              " has no background colour and colour difference track bars");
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
    // A range cut short by the input's end is said, so that nobody waits for frames never run.
    if (info.frames_exact && last >= info.frames)
        std::cerr << "ormelt-host: frames " << frame_range_text(first, last_run) << " of "
                  << info.frames << " run (asked for " << frame_range_text(first, last) << ")\n";
    std::multimap<int64_t, Pick> picks;
    for (Pick pick : options.picks) {
        if (pick.frame < 0) pick.frame = first;
        if (pick.frame < first || (last >= 0 && pick.frame > last) ||
            (info.frames_exact && pick.frame >= info.frames))
            throw usage_error((pick.area ? "area pick at frame " : "pick at frame ") +
                              std::to_string(pick.frame) + " is outside the frames run (" +
                              frame_range_text(first, last_run) + ")");
        // Known before any work where every frame has the first one's size; otherwise when the
        // picked frame is reached.
        if (info.one_size || pick.frame == 0) check_pick_inside(pick, pick.frame, info.w, info.h);
        picks.emplace(pick.frame, pick);
    }
#ifdef ORMELT_HAVE_FREI0R_HOST
    if (frei0r && !options.picks.empty()) {
        const std::vector<std::string> missing = frei0r_pick_missing(*plugin);
        if (!missing.empty())
            throw usage_error("--pick-area: the frei0r plug-in " + plugin->name() +
                              " has no parameter '" + missing.front() +
                              "', which an area pick sets");
    }
#endif

    OutputRequest request;
    request.input = info;
    request.first_frame = first;
    request.end_frame = last >= 0 ? last + 1 : -1;
#ifdef ORMELT_HAVE_FREI0R_HOST
    request.transparent = frei0r_filter && keys_into_alpha(*frei0r_filter);
#endif
    OutputFiles files;
    settle_replacing(options, last_run >= first ? last_run + 1 - first : -1, files);
    int64_t total = info.frames >= 0 ? info.frames - first : -1;
    if (last >= 0 && (total < 0 || last + 1 - first < total)) total = last + 1 - first;
    Progress progress(total,
                      options.progress_lines ? Progress::Mode::lines : Progress::Mode::terminal);
    // Before the encoder and the copies of the filter start, which at 4K take seconds.
    progress.start();
#ifndef _WIN32
    int jobs = 1;
    MachineCores cores = machine_cores();
    // The encoder's own memory is the run's too: at 4K, x264's frames in flight or FFV1's packet
    // buffer outweigh every copy of the filter.
    const double encoder_memory = writer_memory(options.output, request, cores.usable);
    if (!frei0r) {
        // An encoder that keeps cores busy itself is slowed by copies that take them from it:
        // into x264 or FFV1 at 1080p, two copies beat six by up to a tenth.
        request.spare_memory = memory_left_by(1, info, encoder_memory);
        cores.busy += encoding_cores(options.output, request, cores.usable);
        jobs = jobs_for(options.jobs, info, total, cores, encoder_memory);
    }
    request.spare_memory = memory_left_by(jobs, info, encoder_memory);
#endif
    std::unique_ptr<FrameWriter> writer = open_writer(options.output, request, *reader, files);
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
    auto check_stop = [&] {
        if (interrupted()) throw interrupted_error(options.output);
        trace.check();
    };
    KeyingRun keying{
        host, picks,
        [&](const Pick &pick, int64_t frame, bool taken, const std::vector<int> &before) {
            report_pick(pick, frame, taken, before, host, progress);
        },
        check_stop};
    int64_t done = 0;
    // Where keying in this process begins, with the reader there: the first frame, or the first
    // that the workers' slots could not hold; -1 when the workers keyed every frame.
    int64_t reader_at = 0;
#ifdef ORMELT_HAVE_FREI0R_HOST
    if (frei0r_filter) {
        HeapFrames heap;
        RunPipeline<HeapFrames> frames(heap, *reader, *writer, first, last, progress);
        const double seconds_per_tick = double(info.time_base.num) / double(info.time_base.den);
        done = key_with_frei0r(frames, *frei0r_filter, request.transparent || info.alpha,
                               seconds_per_tick, picks, report_frei0r_pick(progress), check_stop);
        check_all_keyed(done, frames.frames_read());
        frames.finish();
        reader_at = -1;
    }
#endif
#ifndef _WIN32
    std::unique_ptr<FilterWorkers> workers;
    try {
        // Three slots a copy: one keyed, one waiting for it, one being read or written.
        if (jobs > 1)
            workers = std::make_unique<FilterWorkers>(worker_program(), module.path(), jobs,
                                                      3 * jobs, info.w, info.h);
    } catch (const FramesNotShared &refusal) {
        std::cerr << "ormelt-host: " << refusal.what() << "; keying in one process\n";
    }
    if (workers) {
        // A stop request is seen whatever the workers do, stopped ones included.
        workers->check_while_waiting(check_stop);
        SharedSlots slots(*workers);
        RunPipeline<SharedSlots> frames(slots, *reader, *writer, first, last, progress);
        done = key_in_workers(frames, *workers, keying);
        // A frame that outgrew the slots, and those after it, are keyed here, as a run in one
        // process from the start would key them.
        reader_at = slots.larger_frame();
        if (reader_at < 0) check_all_keyed(done, frames.frames_read());
        frames.finish();
    }
    workers.reset();
#endif
    if (reader_at >= 0) {
        HeapFrames heap;
        RunPipeline<HeapFrames> frames(heap, *reader, *writer, std::max(first, reader_at), last,
                                       progress, reader_at);
        done += key_in_process(frames, keying);
        check_all_keyed(done, frames.frames_read());
        frames.finish();
    }
    host.finish();
    trace.finish();
    writer->finish();
    if (interrupted()) throw interrupted_error(options.output);
    trace.check();
    files.commit();
    std::fflush(stdout);
    progress.clear();
    if (trace.counted() && progress.trace_lines() > 0)
        std::cerr << "ormelt-host: " << progress.trace_lines()
                  << " trace lines counted, not shown (--trace FILE keeps them, --trace - shows "
                     "them)\n";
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
