// ormelt-host run with several copies of the filter at once: the output file and the trace bytes
// are those of one copy, picks included; a copy that dies ends the run like any other failure, and
// no way of ending a run leaves a copy behind.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/run/worker_protocol.h"
#include "tests/support/host_process.h"
#include "tests/support/host_run_fixture.h"
#include "tests/support/test_scene.h"

namespace {

// The pointer a pick line ends with is the editor's cache, which differs from run to run.
std::string without_pointers(std::string trace) {
    for (size_t at = trace.find("  0x"); at != std::string::npos; at = trace.find("  0x", at)) {
        const size_t end = trace.find('\n', at);
        trace.erase(at, end - at);
    }
    return trace;
}

// A copy of the stand-in module of a test's own, so that its processes are told from other
// tests': every process of the run names it.
struct OwnModule {
    ScratchFolder folder;
    std::string path = folder.path("stand_in.auf");
    OwnModule() {
        write_file(path, read_file(STAND_IN_MODULE_PATH));
    }
    ~OwnModule() {
        kill_processes_naming(path); // only where the test has failed
    }
    // Started as `ormelt-worker worker MODULE`, or `ormelt-host worker MODULE` where the lean
    // program is missing.
    std::string workers() const {
        return " worker " + path;
    }
};

// Standard output a pipe: its read end, and what the child does with the write end.
struct OutputPipe {
    int ends[2] = {-1, -1};
    OutputPipe() {
        EXPECT_EQ(pipe(ends), 0);
    }
    ~OutputPipe() {
        for (const int end : ends)
            if (end >= 0) close(end);
    }
    std::function<void(pid_t)> in_child() const {
        return [this](pid_t) {
            dup2(ends[1], STDOUT_FILENO);
            close(ends[0]);
            close(ends[1]);
        };
    }
    void close_write_end() {
        close(ends[1]);
        ends[1] = -1;
    }
    std::string read_all() {
        std::string bytes;
        char buffer[65536];
        ssize_t n;
        while ((n = read(ends[0], buffer, sizeof buffer)) > 0)
            bytes.append(buffer, size_t(n));
        return bytes;
    }
};

TEST(HostJobs, SeveralCopiesGiveTheBytesOfOneWithPicksAndProgress) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    ScratchFolder folder;
    for (int k = 0; k < kSceneFrames; ++k)
        write_ppm(folder.path("scene_" + std::to_string(k) + ".ppm"), kSceneW, kSceneH,
                  scene_frame(k));
    run_tool("ffmpeg", {"-framerate", "12", "-i", "scene_%d.ppm", "-c:v", "ffv1", "scene.mkv"},
             folder.path());
    // Transparency that must travel beside the slots, and a turned picture cut to a range.
    run_tool("ffmpeg",
             {"-f", "lavfi", "-i",
              "testsrc2=s=96x64:r=10:d=1.2,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':"
              "a='X*255/W'",
              "-c:v", "ffv1", "alpha.mkv"},
             folder.path());
    run_tool("ffmpeg",
             {"-f", "lavfi", "-i", "testsrc2=s=96x64:r=10:d=2", "-c:v", "libx264",
              "-metadata:s:v:0", "rotate=90", "turned.mp4"},
             folder.path());
    // Frames that the workers convert as decoded, in formats and at sizes whose planes differ.
    struct Decoded {
        const char *name, *size, *format, *codec;
    };
    const std::vector<Decoded> decoded = {{"odd.mkv", "97x63", "yuv420p", "ffv1"},
                                          {"deep.mkv", "64x48", "yuv420p10le", "ffv1"},
                                          {"wide.mkv", "66x48", "yuv422p", "ffv1"},
                                          {"grey.mkv", "33x17", "gray", "ffv1"},
                                          {"nv12.nut", "98x64", "nv12", "rawvideo"}};
    for (const Decoded &d : decoded)
        run_tool("ffmpeg",
                 {"-f", "lavfi", "-i", std::string("testsrc2=s=") + d.size + ":r=10:d=0.5", "-c:v",
                  d.codec, "-pix_fmt", d.format, d.name},
                 folder.path());
    const std::string pick = std::to_string(kPatchX) + "," + std::to_string(kPatchY) + "@2";
    struct Case {
        std::string input, output;
        std::vector<std::string> more;
        int frames;
    };
    std::vector<Case> cases = {
        {ORMELT_SOURCE_DIR "/samples/sample.mp4", "out.mkv", {}, 75},
        {"scene.mkv", "out.mp4", {"--pick", pick}, 6},
        {"alpha.mkv", "alpha_out.mkv", {}, 12},
        {"turned.mp4", "turned_out.mkv", {"--frames", "3-14"}, 12},
    };
    for (const Decoded &d : decoded)
        cases.push_back({d.name, std::string(d.name) + "_out.mkv", {}, 5});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> outputs, traces;
        for (const char *jobs : {"1", "4"}) {
            std::vector<std::string> args = {c.input, jobs + std::string("_") + c.output, "--jobs",
                                             jobs, "--progress"};
            args.insert(args.end(), c.more.begin(), c.more.end());
            const HostRun run = run_filter(args, folder.path());
            ASSERT_EQ(run.exit_code, 0) << run.err;
            outputs.push_back(read_file(folder.path(jobs + std::string("_") + c.output)));
            traces.push_back(without_pointers(run.out));
            const size_t last = run.err.rfind("frame ");
            ASSERT_NE(last, std::string::npos) << run.err;
            const std::string count = run.err.substr(last, run.err.find('\n', last) - last);
            EXPECT_EQ(count,
                      "frame " + std::to_string(c.frames) + " of " + std::to_string(c.frames))
                << "every frame counted once";
        }
        EXPECT_TRUE(outputs[0] == outputs[1]) << "the same file";
        EXPECT_TRUE(traces[0] == traces[1]) << "the same trace";
        if (c.input == "scene.mkv") {
            EXPECT_NE(traces[1].find("frame:[2]  x:40  y:20  => (40, 200, 90)"), std::string::npos);
        }
    }
}

TEST(HostJobs, InterruptedRunEndsItsCopiesAndLeavesNoOutput) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    SKIP_UNDER_EMULATOR_WHEN_SIGNALLED();
    ScratchFolder folder;
    run_tool("ffmpeg", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=3", "-c:v", "ffv1", "in.mkv"},
             folder.path());
    write_file(folder.path("out.mkv"), "older");
    // A copy of the module of this test's own, so that its workers are told from other tests'.
    ScratchFolder modules;
    const std::string module = modules.path("stand_in.auf");
    write_file(module, read_file(STAND_IN_MODULE_PATH));
    const HostRun run =
        run_host_signalled_after_line(filter_run_args({"in.mkv", "out.mkv", "-y", "--jobs", "3",
                                                       "--module", module, "--progress"}),
                                      folder.path(), "frame ", SIGINT,
                                      ChildSetup{{"STAND_IN_FRAME_DELAY_MS=100"}, {}, -1, {}, {}});
    EXPECT_EQ(run.exit_code, 130) << run.err;
    EXPECT_NE(run.err.find("interrupted; out.mkv was not written"), std::string::npos) << run.err;
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"in.mkv", "out.mkv"}));
    EXPECT_TRUE(read_file(folder.path("out.mkv")) == "older");
    EXPECT_NE(run_program("pgrep", {"-f", " worker " + module}, folder.path()).exit_code, 0)
        << "no copy of the filter is left running";
}

TEST(HostJobs, ACopyThatDiesEndsTheRunWithOneMessageAndNoOutput) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    ScratchFolder folder;
    run_tool("ffmpeg", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=2", "-c:v", "ffv1", "in.mkv"},
             folder.path());
    const std::vector<std::string> before = folder.files();
    const HostRun run =
        run_filter({"in.mkv", "out.mkv", "--jobs", "3", "--module", STAND_IN_MODULE_PATH},
                   folder.path(), ChildSetup{{"STAND_IN_CRASH_AT_FRAME=4"}, {}, -1, {}, {}});
    EXPECT_EQ(run.exit_code, 1);
    // The run's one message; a sanitizer's report of the crash may come before it.
    const size_t message = run.err.find("ormelt-host: ");
    ASSERT_NE(message, std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(message).rfind("ormelt-host: a worker process of the filter ended "
                                            "unexpectedly (killed by signal",
                                            0),
              0u)
        << run.err;
    EXPECT_EQ(run.err.find('\n', message), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(folder.files(), before);
}

// Every way a run ends, ends its copies of the filter too, though they are busy with a frame for a
// minute and in process groups of their own, which Ctrl-C does not reach. The run's own thread is
// held up writing a trace that nobody reads, so that a first request to stop cannot end it.
TEST(HostJobs, EveryWayARunEndsEndsItsCopies) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    SKIP_UNDER_EMULATOR_WHEN_SIGNALLED();
    struct Case {
        const char *name;
        std::vector<int> signals; // a second apart, so that two count as two requests
        int exit_code;
        bool removes_its_output;
    };
    const Case cases[] = {
        {"Ctrl-C twice", {SIGINT, SIGINT}, 130, true},
        {"SIGTERM twice", {SIGTERM, SIGTERM}, 130, true},
        {"a signal that ends it at once", {SIGQUIT}, -1, true},
        {"SIGKILL", {SIGKILL}, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        run_tool("ffmpeg",
                 {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=3", "-c:v", "ffv1", "in.mkv"},
                 folder.path());
        OwnModule module;
        OutputPipe trace;
        bool ended = false;
        const HostRun run = run_host_driven(
            filter_run_args({"in.mkv", "out.mkv", "--jobs", "3", "--module", module.path}),
            folder.path(),
            ChildSetup{{"STAND_IN_FRAME_DELAY_MS=60000", "STAND_IN_FRAME_DELAY_FROM_CALL=2",
                        "STAND_IN_TRACE_BYTES=100000"},
                       {},
                       -1,
                       {},
                       trace.in_child()},
            [&](pid_t host) {
                trace.close_write_end();
                EXPECT_TRUE(
                    within(30, [&] { return processes_naming(module.workers()).size() == 3; }));
                // Held up once the pipe is full: the first trace is longer than a pipe holds.
                EXPECT_TRUE(within(30, [&] {
                    int held = 0;
                    return ioctl(trace.ends[0], FIONREAD, &held) == 0 && held >= 60000;
                }));
                for (size_t i = 0; i < c.signals.size(); ++i) {
                    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                    kill(host, c.signals[i]);
                }
                ended = within(10, [&] { return has_ended(host); });
                if (!ended) kill(host, SIGKILL);
            });
        EXPECT_TRUE(ended) << "the run ended";
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_TRUE(within(10, [&] { return processes_naming(module.workers()).empty(); }))
            << "no copy of the filter is left running";
        if (c.removes_its_output) {
            EXPECT_EQ(folder.files(), (std::vector<std::string>{"in.mkv"}));
        }
    }
}

// A copy stopped with SIGSTOP answers nothing: Ctrl-C still ends the run, and the copy.
TEST(HostJobs, AStoppedCopyDoesNotHoldUpAStopRequest) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    SKIP_UNDER_EMULATOR_WHEN_SIGNALLED();
    ScratchFolder folder;
    run_tool("ffmpeg", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=5", "-c:v", "ffv1", "in.mkv"},
             folder.path());
    OwnModule module;
    bool ended = false;
    const HostRun run = run_host_driven(
        filter_run_args({"in.mkv", "out.mkv", "--jobs", "3", "--module", module.path}),
        folder.path(), ChildSetup{{"STAND_IN_FRAME_DELAY_MS=200"}, {}, -1, {}, {}},
        [&](pid_t host) {
            std::vector<pid_t> workers;
            EXPECT_TRUE(within(30, [&] {
                workers = processes_naming(module.workers());
                return workers.size() == 3;
            }));
            if (!workers.empty()) kill(workers[0], SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const auto asked = std::chrono::steady_clock::now();
            kill(host, SIGINT);
            ended = within(10, [&] { return has_ended(host); });
            RecordProperty("stop_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - asked)
                                              .count()));
            if (!ended) kill(host, SIGKILL);
        });
    EXPECT_TRUE(ended) << "the run ended";
    EXPECT_EQ(run.exit_code, 130) << run.err;
    EXPECT_NE(run.err.find("interrupted; out.mkv was not written"), std::string::npos) << run.err;
    EXPECT_TRUE(within(10, [&] { return processes_naming(module.workers()).empty(); }))
        << "no copy of the filter is left, stopped or not";
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"in.mkv"}));
}

// A process the filter starts inherits none of the run's descriptors: a copy that dies is seen
// at once, not when what it started ends, and what it started ends with the run.
TEST(HostJobs, ACopyThatDiesIsSeenAtOnceWhateverItStarted) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    ScratchFolder folder;
    run_tool("ffmpeg", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=2", "-c:v", "ffv1", "in.mkv"},
             folder.path());
    ScratchFolder notes;
    const std::string started = notes.path("started");
    const auto begun = std::chrono::steady_clock::now();
    const HostRun run = run_filter(
        {"in.mkv", "out.mkv", "--jobs", "3", "--module", STAND_IN_MODULE_PATH}, folder.path(),
        ChildSetup{{"STAND_IN_CRASH_AT_FRAME=2",
                    "STAND_IN_CHILD_AT_CRASH=echo $$ >> '" + started + "'; exec sleep 61.5"},
                   {},
                   -1,
                   {},
                   {}});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_LT(seconds, 30) << "the run waited for what the filter started";
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("a worker process of the filter ended unexpectedly (killed by signal"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(within(10, [] { return processes_naming("sleep 61.5").empty(); }))
        << "what the filter started ended with the run";
    std::istringstream pids(read_file(started));
    for (pid_t pid; pids >> pid;)
        if (read_file("/proc/" + std::to_string(pid) + "/cmdline").find("61.5") !=
            std::string::npos)
            kill(pid, SIGKILL);
}

// Under a file-size limit the frames cannot be shared, and the run keys them in one process with
// a line that says so; the copies' traces, which no limit applies to, come through whole.
TEST(HostJobs, UnderAFileSizeLimitARunGivesWhatOneCopyGives) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    ScratchFolder folder;
    run_tool("ffmpeg", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=1", "-c:v", "ffv1", "in.mkv"},
             folder.path());
    run_tool("ffmpeg",
             {"-f", "lavfi", "-i", "testsrc2=s=16x16:r=10:d=1", "-c:v", "ffv1", "small.mkv"},
             folder.path());
    {
        SCOPED_TRACE("frames too large to share under the limit");
        std::vector<HostRun> runs;
        for (const char *jobs : {"1", "3"})
            runs.push_back(
                run_filter({"in.mkv", "null:", "--jobs", jobs, "--module", STAND_IN_MODULE_PATH},
                           folder.path(), ChildSetup{{}, {}, 40000, {}, {}}));
        EXPECT_EQ(runs[1].exit_code, 0) << runs[1].err;
        EXPECT_EQ(runs[1].err, "ormelt-host: cannot share frames with the workers: File too "
                               "large; keying in one process\n");
        EXPECT_TRUE(runs[0].out == runs[1].out) << "the same trace";
    }
    {
        SCOPED_TRACE("a trace longer than the limit, in a pipe");
        std::vector<std::string> traces;
        for (const char *jobs : {"1", "3"}) {
            OutputPipe trace;
            std::string bytes;
            const HostRun run = run_host_driven(
                filter_run_args(
                    {"small.mkv", "null:", "--jobs", jobs, "--module", STAND_IN_MODULE_PATH}),
                folder.path(),
                ChildSetup{{"STAND_IN_TRACE_BYTES=50000"}, {}, 32768, {}, trace.in_child()},
                [&](pid_t) {
                    trace.close_write_end();
                    bytes = trace.read_all();
                });
            EXPECT_EQ(run.exit_code, 0) << run.err;
            traces.push_back(bytes);
        }
        EXPECT_GT(traces[1].size(), 10u * 50000u);
        EXPECT_TRUE(traces[0] == traces[1]) << "the same trace";
    }
}

// Settings that a pick leaves outside their range are kept as the filter set them, with any
// number of copies.
TEST(HostJobs, APickThatLeavesASettingOutOfRangeIsKeptWhateverTheJobs) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    ScratchFolder folder;
    run_tool("ffmpeg",
             {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=0.6", "-c:v", "ffv1", "in.mkv"},
             folder.path());
    std::vector<HostRun> runs;
    for (const char *jobs : {"1", "3"})
        runs.push_back(run_filter({"in.mkv", "null:", "--jobs", jobs, "--module",
                                   STAND_IN_MODULE_PATH, "--pick", "10,10@2"},
                                  folder.path(),
                                  ChildSetup{{"STAND_IN_PICK_LEVEL=300"}, {}, -1, {}, {}}));
    for (const HostRun &run : runs) {
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.err.find("Level 10 -> 300"), std::string::npos) << run.err;
    }
    EXPECT_TRUE(without_pointers(runs[0].out) == without_pointers(runs[1].out)) << "the same trace";
}

// A video whose frames grow part way is keyed as one copy keys it: the frames before the first
// larger one by the copies, the rest in the run's own process.
TEST(HostJobs, FramesThatGrowMidClipGiveWhatOneCopyGives) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    ScratchFolder folder;
    for (const char *part : {"64x48", "96x64"})
        run_tool("ffmpeg",
                 {"-f", "lavfi", "-i", std::string("testsrc2=s=") + part + ":r=10:d=1", "-c:v",
                  "mpeg2video", "-g", "5", std::string(part) + ".mkv"},
                 folder.path());
    write_file(folder.path("parts.txt"), "file 64x48.mkv\nfile 96x64.mkv\n");
    run_tool("ffmpeg", {"-f", "concat", "-i", "parts.txt", "-c", "copy", "grow.mkv"},
             folder.path());
    std::vector<std::string> traces;
    for (const char *jobs : {"1", "3"}) {
        ScratchFolder out;
        const HostRun run =
            run_filter({folder.path("grow.mkv"), "k_%d.ppm", "--jobs", jobs}, out.path());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        traces.push_back(run.out);
        std::string images;
        for (const std::string &name : out.files())
            images += name + ":" + read_file(out.path(name));
        traces.back() += images;
    }
    EXPECT_TRUE(traces[0] == traces[1]) << "the same images and trace";
}

// A worker takes only commands whose frame lies inside its slot, whatever numbers they carry.
TEST(HostJobs, AWorkerRefusesFramesOutsideItsSlot) {
    constexpr int kW = 16, kH = 16;
    constexpr uint64_t kSlotBytes = kW * kH * 3, kSlots = 2;
    const int memory = memfd_create("frames", 0);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(ftruncate(memory, off_t(kSlots * kSlotBytes)), 0);
    int commands[2], replies[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, commands), 0);
    ASSERT_EQ(pipe(replies), 0);
    const pid_t worker = fork();
    if (worker == 0) {
        dup2(memory, kWorkerFramesFd);
        dup2(commands[1], kWorkerCommandsFd);
        dup2(replies[1], kWorkerRepliesFd);
        closefrom(kWorkerRepliesFd + 1);
        execl(ORMELT_HOST_PATH, ORMELT_HOST_PATH, "worker", STAND_IN_MODULE_PATH, "16x16", nullptr);
        _exit(127);
    }
    close(memory);
    close(commands[1]);
    close(replies[1]);
    // yuv420p (FFmpeg's format 0) as the reader lays it out: three planes one after another.
    DecodedPlanes yuv;
    yuv.format = 0;
    yuv.strides[0] = kW;
    yuv.strides[1] = yuv.strides[2] = kW / 2;
    yuv.offsets[1] = kW * kH;
    yuv.offsets[2] = kW * kH + kW * kH / 4;
    yuv.bytes = kW * kH * 3 / 2;
    struct Case {
        const char *name;
        int slot;
        int w;
        DecodedPlanes planes;
        bool ok;
    };
    auto with = [&](auto change) {
        DecodedPlanes planes = yuv;
        change(planes);
        return planes;
    };
    const Case cases[] = {
        {"slot -1", -1, kW, {}, false},
        {"a slot past the memory", int(kSlots), kW, {}, false},
        {"a slot far past it", 1 << 30, kW, {}, false},
        {"wider than the slot", 1, kW * 2, {}, false},
        {"a plane past the planes' end", 0, kW,
         with([](DecodedPlanes &p) { p.offsets[2] = p.bytes; }), false},
        {"a plane that wraps around", 0, kW,
         with([](DecodedPlanes &p) { p.offsets[1] = ~uint64_t(0) - 15; }), false},
        {"rows shorter than the frame", 0, kW, with([](DecodedPlanes &p) { p.strides[0] = 8; }),
         false},
        {"a negative stride", 0, kW, with([](DecodedPlanes &p) { p.strides[1] = -8; }), false},
        {"planes larger than the slot", 0, kW,
         with([](DecodedPlanes &p) { p.bytes = kSlotBytes + 1; }), false},
        {"the editor's pixels in the last slot", 1, kW, {}, true},
        // A host without FFmpeg's libraries never leaves frames as decoded, and takes none so.
        {"planes in the first slot", 0, kW, yuv, kHostHasFfmpeg},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkerCommand command;
        command.slot = c.slot;
        command.w = c.w;
        command.h = kH;
        command.planes = c.planes;
        command.slot_bytes = kSlotBytes;
        ASSERT_EQ(send(commands[0], &command, sizeof command, MSG_NOSIGNAL),
                  ssize_t(sizeof command));
        WorkerReply reply;
        ASSERT_TRUE(read_whole(replies[0], &reply, sizeof reply)) << "the worker answers";
        std::string trace(size_t(reply.trace_bytes), '\0');
        ASSERT_TRUE(trace.empty() || read_whole(replies[0], &trace[0], trace.size()));
        EXPECT_EQ(reply.ok, c.ok ? 1 : 0) << reply.message;
        if (!c.ok) {
            EXPECT_STREQ(reply.message, "worker: a frame outside the frames' memory");
        }
    }
    close(commands[0]);
    close(replies[0]);
    int status = 0;
    waitpid(worker, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
