// ormelt-host run with several copies of the filter at once: the output file and the trace bytes
// are those of one copy, picks included; a copy that dies ends the run like any other failure.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host_process.h"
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
            std::vector<std::string> args = {"run",
                                             c.input,
                                             jobs + std::string("_") + c.output,
                                             "--jobs",
                                             jobs,
                                             "--module",
                                             ORMELT_MODULE_PATH,
                                             "--progress"};
            args.insert(args.end(), c.more.begin(), c.more.end());
            const HostRun run = run_host(args, folder.path());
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
    const HostRun run = run_host_signalled_after_line(
        {"run", "in.mkv", "out.mkv", "--jobs", "3", "--module", module, "--progress"},
        folder.path(), "frame ", SIGINT,
        ChildSetup{{"STAND_IN_FRAME_DELAY_MS=100"}, {}, -1, {}, {}});
    EXPECT_EQ(run.exit_code, 130) << run.err;
    EXPECT_NE(run.err.find("interrupted; out.mkv was not written"), std::string::npos) << run.err;
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"in.mkv", "out.mkv"}));
    EXPECT_TRUE(read_file(folder.path("out.mkv")) == "older");
    EXPECT_NE(run_program("pgrep", {"-f", "ormelt-host worker " + module}, folder.path()).exit_code,
              0)
        << "no copy of the filter is left running";
}

TEST(HostJobs, ACopyThatDiesEndsTheRunWithOneMessageAndNoOutput) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    ScratchFolder folder;
    run_tool("ffmpeg", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=2", "-c:v", "ffv1", "in.mkv"},
             folder.path());
    const std::vector<std::string> before = folder.files();
    const HostRun run =
        run_host({"run", "in.mkv", "out.mkv", "--jobs", "3", "--module", STAND_IN_MODULE_PATH},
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

} // namespace
