/*
 * Carries out the run command: parses options, loads the filter module and applies its settings,
 * opens the input and output, and checks the frame range and picks against what the input reports.
 * It then keys each frame in turn through a FramePipeline, stopping at a picked frame to key it
 * once for display, apply its picks and report what they changed. Output goes to temporaries in
 * OutputFiles, put in place only after every stage has finished and no interrupt came.
 */
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>

#include "host/commands.h"
#include "host/filter_host.h"
#include "host/filter_table_lookup.h"
#include "host/frame_pipeline.h"
#include "host/host_error.h"
#include "host/interrupt.h"
#include "host/media.h"
#include "host/module_loader.h"
#include "host/output_files.h"
#include "host/progress.h"
#include "host/run_options.h"
#include "host/trace_output.h"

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

// An open end prints as nothing: first 5 and last -1 give "5-".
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
    // Only the tracks that differ are listed, as "name old -> new", separated by commas.
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != host.track(int(i)))
            changes += (changes.empty() ? "" : ", ") + host.tracks()[i].name + " " +
                       std::to_string(before[i]) + " -> " + std::to_string(host.track(int(i)));
    // A pick the filter refused is reported as refused even if some track moved.
    std::cerr << "ormelt-host: pick at " << pick.x << "," << pick.y << " of frame " << frame << ": "
              << (!taken            ? "the filter did not take it"
                  : changes.empty() ? "no setting changed"
                                    : changes)
              << "\n";
}

} // namespace

int run_command(const std::vector<std::string> &args) {
    // Before anything is opened, so that no way of stopping the run can leave a temporary.
    catch_interrupts();
    const RunOptions options = parse_run_options(args);
    if (options.help) {
        std::cout << kRunHelp;
        return EXIT_OK;
    }
    // The null output names no file, so it cannot clash with the input.
    if (options.output != kNullOutput && same_file(options.input, options.output))
        throw usage_error("the output '" + options.output + "' names the input");

    LoadedModule module(module_path_or_default(options.module));
    FilterHost host(filter_table_of(module));
    apply_settings(options, host);

    std::unique_ptr<FrameReader> reader = open_reader(options.input);
    reader->give_editor_order();
    // The filter keeps each frame's input only when some pick may need it.
    host.keep_inputs_for_picks(!options.picks.empty());
    const MediaInfo &info = reader->info();
    const int64_t first = options.first_frame;
    const int64_t last = options.last_frame;
    // Only where the input knows its frame count: with 100 frames, --frames 100- fails, naming
    // 0-99.
    if (info.frames_exact && first >= info.frames)
        throw usage_error("--frames " + frame_range_text(first, last) + ": the input has " +
                          std::to_string(info.frames) + " frames (0-" +
                          std::to_string(info.frames - 1) + ")");
    // The last frame run, where the input says how many it has.
    const int64_t last_run =
        info.frames_exact && (last < 0 || last >= info.frames) ? info.frames - 1 : last;
    std::multimap<int64_t, Pick> picks;
    for (Pick pick : options.picks) {
        // A pick given without a frame applies to the first frame run.
        if (pick.frame < 0) pick.frame = first;
        if (pick.frame < first || (last >= 0 && pick.frame > last) ||
            (info.frames_exact && pick.frame >= info.frames))
            throw usage_error("pick at frame " + std::to_string(pick.frame) +
                              " is outside the frames run (" + frame_range_text(first, last_run) +
                              ")");
        // Known before any work where every frame has the first one's size; otherwise when the
        // picked frame is reached.
        if (info.one_size || pick.frame == 0) check_pick_inside(pick, pick.frame, info.w, info.h);
        // The multimap keeps several picks on one frame, in the order they were given.
        picks.emplace(pick.frame, pick);
    }

    OutputRequest request;
    request.input = info;
    request.first_frame = first;
    // The end here is one past the last frame: last 49 gives 50, and -1 runs to the input's end.
    request.end_frame = last >= 0 ? last + 1 : -1;
    OutputFiles files;
    std::unique_ptr<FrameWriter> writer = open_writer(options.output, request, *reader, files);

    // Example: 100 frames, first 10, last 49: 90, then cut to 40. It stays -1 when neither the
    // count nor a last frame is known.
    int64_t total = info.frames >= 0 ? info.frames - first : -1;
    if (last >= 0 && (total < 0 || last + 1 - first < total)) total = last + 1 - first;
    Progress progress(total,
                      options.progress_lines ? Progress::Mode::lines : Progress::Mode::terminal);
    // Set up before any frame is keyed, so every trace line the filter prints goes where the
    // option says.
    TraceOutput trace(options.trace, files, progress);
    FramePipeline frames(*reader, *writer, first, last, progress);
    int64_t index = 0;
    int64_t done = 0;
    RgbFrame shown; // the frame as the editor shows it before a pick
    while (const RgbFrame *frame = frames.next(index)) {
        // Checked once a frame, so an interrupt stops the run within a frame and nothing is
        // committed.
        if (interrupted()) throw interrupted_error(options.output);
        const auto [pick_begin, pick_end] = picks.equal_range(index);
        if (pick_begin != pick_end) {
            // The editor shows the frame before the user can click it.
            host.process(*frame, int(index), shown);
            for (auto it = pick_begin; it != pick_end; ++it) {
                check_pick_inside(it->second, index, frame->w, frame->h);
                // The tracks before the pick, compared with those after it to report what changed.
                std::vector<int> before;
                for (size_t i = 0; i < host.tracks().size(); ++i)
                    before.push_back(host.track(int(i)));
                const bool taken = host.pick(it->second.x, it->second.y);
                report_pick(it->second, index, taken, before, host, progress);
            }
            // Erased once applied, so any picks left after the loop are on frames never reached.
            picks.erase(pick_begin, pick_end);
        }
        // Keyed again after its picks, so the frame written reflects the settings they changed.
        host.process(*frame, int(index), frames.result());
        frames.write();
        ++done;
    }
    // A range with no frames in it, such as a first frame past an input whose count was not exact,
    // fails rather than leaving an empty output.
    if (done == 0)
        throw HostError("the input '" + options.input + "' has no frames in " +
                        frame_range_text(first, last));
    if (!picks.empty())
        throw usage_error("pick at frame " + std::to_string(picks.begin()->first) +
                          " was never reached: the input has " +
                          std::to_string(frames.frames_read()) + " frames");
    // Each stage finishes in the order data flows through it; the interrupt check after them keeps
    // an interrupted run from committing its temporaries.
    frames.finish();
    host.finish();
    trace.finish();
    writer->finish();
    if (interrupted()) throw interrupted_error(options.output);
    files.commit();
    // Flushed before the summary, so nothing still buffered for standard output comes after it.
    std::fflush(stdout);
    progress.clear();
    if (options.output != kNullOutput)
        std::cerr << "ormelt-host: " << done << (done == 1 ? " frame" : " frames") << " written to "
                  << options.output << "\n";
    // With 40 frames written, the image numbered 41 is checked; symlink_status counts even a
    // dangling link as present.
    if (is_numbered_pattern(options.output)) {
        const std::string after = expand_pattern(options.output, done + 1);
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(after, error)))
            std::cerr << "ormelt-host: " << after
                      << " and any images after it are from an earlier run\n";
    }
    return EXIT_OK;
}
