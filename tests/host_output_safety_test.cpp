// ormelt-host run under bad luck and in shared folders: however a run ends, it leaves no temporary
// file and the files that were there as they were; it writes only what it names, all of it or
// nothing; and it starts sanely without its standard streams.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/base/host_error.h"
#include "tests/support/host_process.h"
#include "tests/support/host_run_fixture.h"
#include "tests/support/test_scene.h"

namespace {

class HostOutputSafetyTest : public HostRunFixture<HostOutputSafetyTest> {
  public:
    static void make_inputs(const ScratchFolder &inputs) {
        for (int k = 0; k < kSceneFrames; ++k)
            write_ppm(inputs.path("in_" + std::to_string(k) + ".ppm"), kSceneW, kSceneH,
                      scene_frame(k));
        // A checkerboard of the key colour makes a trace line for every other pixel: more than
        // a pipe or a stream's buffer holds.
        std::vector<PIXEL> board(256 * 256);
        for (size_t i = 0; i < board.size(); ++i)
            board[i] = (i % 256 + i / 256) % 2 ? rgb(115, 115, 115) : rgb(0, 0, 0);
        for (int k = 0; k < 4; ++k)
            write_ppm(inputs.path("board_" + std::to_string(k) + ".ppm"), 256, 256, board);
        // The same as a video, which copies of the filter key in workers of their own.
        if (kHostHasFfmpeg)
            run_tool("ffmpeg", {"-i", "board_%d.ppm", "-c:v", "ffv1", "board.mkv"}, inputs.path());
    }

  protected:
    // The images of a run with nothing in its way, for comparison.
    static std::vector<std::string> clean_images() {
        ScratchFolder folder;
        const HostRun run = run_filter({input("in_%d.ppm"), "out_%d.ppm"}, folder.path());
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::vector<std::string> images;
        for (int k = 1; k <= kSceneFrames; ++k)
            images.push_back(read_file(folder.path("out_" + std::to_string(k) + ".ppm")));
        return images;
    }

    // The boards' inputs: images keyed in the run's own process, and a video keyed by copies of
    // the filter in workers, whose trace the run writes itself.
    static std::vector<std::vector<std::string>> board_runs() {
        std::vector<std::vector<std::string>> runs{{input("board_%d.ppm")}};
        if (kHostHasFfmpeg) runs.push_back({input("board.mkv"), "--jobs", "2"});
        return runs;
    }
};

// A video and a numbered pattern of images, or the images alone where the host writes no video.
std::vector<std::string> video_and_images() {
    if (!kHostHasFfmpeg) return {"out_%d.ppm"};
    return {"out.mkv", "out_%d.ppm"};
}

// Every way a run can end short of finishing, the signal that cannot be caught aside.
TEST_F(HostOutputSafetyTest, NoEndingLeavesATemporaryOrTouchesTheEarlierOutput) {
    const std::string slow = "STAND_IN_FRAME_DELAY_MS=150";
    struct Ending {
        const char *what;
        ChildSetup setup;
    };
    std::vector<Ending> endings = {
        {"SIGHUP mid-run", {{slow}, {}, -1, {{400, SIGHUP}}, {}}},
        {"SIGTERM mid-run", {{slow}, {}, -1, {{400, SIGTERM}}, {}}},
        {"Ctrl-C twice: at once, without waiting for the frame",
         {{"STAND_IN_FRAME_DELAY_MS=4000"}, {}, -1, {{400, SIGINT}, {1600, SIGINT}}, {}}},
        {"SIGQUIT", {{slow}, {}, -1, {{400, SIGQUIT}}, {}}},
        {"a crash in the filter", {{"STAND_IN_CRASH_AT_FRAME=3"}, {}, -1, {}, {}}},
        {"a file size limit", {{}, {}, 1000, {}, {}}},
    };
    // A signal at any moment, from before the handlers are installed onwards.
    for (const int ms : {0, 1, 2, 4, 8, 16, 32, 64})
        endings.push_back({"SIGTERM early", {{}, {}, -1, {{ms, SIGTERM}}, {}}});

    for (const Ending &ending : endings) {
        SCOPED_TRACE(ending.what);
        for (const std::string &output : video_and_images()) {
            SCOPED_TRACE(output);
            ScratchFolder folder;
            const std::string existing = output == "out.mkv" ? "out.mkv" : "out_2.ppm";
            write_file(folder.path(existing), "older");
            const HostRun run =
                run_filter({input("in_%d.ppm"), output, "-y", "--module", STAND_IN_MODULE_PATH},
                           folder.path(), ending.setup);
            if (ending.setup.signals.empty() || ending.setup.signals[0].first >= 400) {
                EXPECT_NE(run.exit_code, 0) << run.err;
            }
            if (run.exit_code == 0) continue; // a signal that came after the run had finished
            EXPECT_EQ(folder.files(), std::vector<std::string>{existing}) << run.err;
            EXPECT_TRUE(read_file(folder.path(existing)) == "older");
        }
    }
}

// Whoever reads standard output goes away: the run stops as an interrupted one does.
TEST_F(HostOutputSafetyTest, ClosedPipeOnStandardOutputStopsTheRunWithoutOutput) {
    SKIP_UNDER_EMULATOR_WHEN_SIGNALLED();
    for (const std::string &output : video_and_images()) {
        SCOPED_TRACE(output);
        ScratchFolder folder;
        const std::string existing = output == "out.mkv" ? "out.mkv" : "out_2.ppm";
        write_file(folder.path(existing), "older");
        const std::string command =
            std::string(ORMELT_HOST_PATH) + " run " + input("board_%d.ppm") + " " + output +
            " -y --module " + ORMELT_MODULE_PATH + " | head -c1 >/dev/null; exit ${PIPESTATUS[0]}";
        const HostRun run = run_program("bash", {"-c", command}, folder.path());
        EXPECT_EQ(run.exit_code, EXIT_INTERRUPTED) << run.err;
        EXPECT_NE(run.err.find("standard output was closed; " + output + " was not written"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(folder.files(), std::vector<std::string>{existing});
        EXPECT_TRUE(read_file(folder.path(existing)) == "older");
    }
}

// Descriptors 0 to 2 closed at the start must not become the output's: the video holds the same
// frames as with the streams open, and neither trace lines nor the host's messages.
TEST_F(HostOutputSafetyTest, ClosedStandardStreamsNeverBecomeTheOutput) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    const std::vector<std::string> args =
        filter_run_args({input("board_%d.ppm"), "out.mkv", "--pick", "1,0@1"});
    ScratchFolder clean;
    ASSERT_EQ(run_host(args, clean.path()).exit_code, 0);
    const Clip expected = decode_with_ffmpeg("out.mkv", 256, 256, clean.path());
    ASSERT_EQ(expected.frames.size(), 4u);
    for (const std::vector<int> &closed :
         std::vector<std::vector<int>>{{0}, {1}, {2}, {1, 2}, {0, 1, 2}}) {
        SCOPED_TRACE(testing::PrintToString(closed));
        ScratchFolder folder;
        const HostRun run = run_host(args, folder.path(), ChildSetup{{}, closed, -1, {}, {}});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string video = read_file(folder.path("out.mkv"));
        EXPECT_EQ(video.find(" => 1\n"), std::string::npos) << "trace lines in the video";
        EXPECT_EQ(video.find("ormelt-host"), std::string::npos) << "messages in the video";
        EXPECT_TRUE(decode_with_ffmpeg("out.mkv", 256, 256, folder.path()).frames ==
                    expected.frames);
        EXPECT_EQ(folder.files(), std::vector<std::string>{"out.mkv"});
    }
}

// A link planted where a predictable temporary would be is never written through, and the
// temporaries are in a folder nobody else can enter.
TEST_F(HostOutputSafetyTest, PlantedLinksAreNeverWrittenThrough) {
    ScratchFolder folder;
    write_file(folder.path("victim"), "someone else's");
    const ChildSetup plant{{}, {}, -1, {}, [](pid_t pid) {
                               const std::string part = ".part" + std::to_string(pid);
                               for (const char *name : {"out.mkv", "out_1.ppm"})
                                   if (symlink("victim", ("." + std::string(name) + part).c_str()))
                                       _exit(126);
                           }};
    for (const std::string &output : video_and_images()) {
        SCOPED_TRACE(output);
        const HostRun run = run_filter({input("in_%d.ppm"), output, "-y"}, folder.path(), plant);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(read_file(folder.path("victim")), "someone else's");
    }
    if (kHostHasFfmpeg) {
        EXPECT_EQ(read_file(folder.path("out.mkv")).substr(0, 4), "\x1a\x45\xdf\xa3");
    }
    EXPECT_EQ(read_file(folder.path("out_1.ppm")).substr(0, 2), "P6");
}

// The images of a numbered output are put in place all together or not at all, and a shorter
// run says which images are left from an earlier one.
TEST_F(HostOutputSafetyTest, NumberedOutputsArePutInPlaceAllOrNone) {
    const std::vector<std::string> expected = clean_images();
    ScratchFolder folder;
    write_file(folder.path("out_1.ppm"), "first of an earlier run");
    mkdir(folder.path("out_4.ppm").c_str(), 0755); // cannot be replaced by an image
    symlink("out_1.ppm", folder.path("out_5.ppm").c_str());
    const std::vector<std::string> before = folder.files();

    HostRun run = run_filter({input("in_%d.ppm"), "out_%d.ppm", "-y"}, folder.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("cannot write 'out_4.ppm'"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no file of this run was put in place"), std::string::npos) << run.err;
    EXPECT_EQ(folder.files(), before);
    EXPECT_EQ(read_file(folder.path("out_1.ppm")), "first of an earlier run");

    rmdir(folder.path("out_4.ppm").c_str());
    for (int k = 6; k <= 9; ++k)
        write_file(folder.path("out_" + std::to_string(k) + ".ppm"), "older");
    run = run_filter({input("in_%d.ppm"), "out_%d.ppm", "-y"}, folder.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (int k = 1; k <= kSceneFrames; ++k)
        EXPECT_EQ(read_file(folder.path("out_" + std::to_string(k) + ".ppm")),
                  expected[size_t(k - 1)]);
    struct stat link_status {};
    EXPECT_EQ(lstat(folder.path("out_5.ppm").c_str(), &link_status), 0);
    EXPECT_FALSE(S_ISLNK(link_status.st_mode)) << "a link is replaced, not written through";
    EXPECT_NE(run.err.find("out_7.ppm and any images after it are from an earlier run"),
              std::string::npos)
        << run.err;
}

// As FFmpeg does: -y replaces what is there, -n never does, and without either the run asks at a
// terminal and refuses elsewhere, naming the option. Nothing of the run is left when it does not
// replace, and an entry counts however it is there: a file, or a link leading nowhere.
TEST_F(HostOutputSafetyTest, ExistingOutputIsReplacedOnlyWhenSomeoneSaysSo) {
    struct Case {
        const char *what;
        std::vector<std::string> options;
        const char *answer; // typed at a terminal; null: no terminal
        int exit_code;
        const char *message; // in standard error; null: the output is replaced
    };
    const std::vector<Case> cases = {
        {"no terminal", {}, nullptr, 1, "is there already; -y replaces it, -n never does"},
        {"-n", {"-n"}, nullptr, 1, "is there already; -n: not replaced"},
        {"-n at a terminal", {"-n"}, "y", 1, "-n: not replaced"},
        {"-y", {"-y"}, nullptr, 0, nullptr},
        {"no at a terminal", {}, "n", 1, "Overwrite? [y/N] n\r\normelt-host: not overwriting"},
        {"Enter alone at a terminal", {}, "", 1, "not overwriting"},
        {"yes at a terminal", {}, "Yes", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &output : video_and_images()) {
            SCOPED_TRACE(output);
            for (const bool dangling : {false, true}) {
                ScratchFolder folder;
                const std::string existing = output == "out.mkv" ? "out.mkv" : "out_2.ppm";
                if (dangling)
                    ASSERT_EQ(symlink("nowhere", folder.path(existing).c_str()), 0);
                else
                    write_file(folder.path(existing), "older");
                std::vector<std::string> args =
                    filter_run_args({input("in_%d.ppm"), output, "--jobs", "1"});
                args.insert(args.end(), c.options.begin(), c.options.end());
                // An empty answer is Enter alone; the helper types nothing for none.
                const HostRun run = c.answer ? run_host_on_terminal(args, folder.path(), false,
                                                                    *c.answer ? c.answer : " ")
                                             : run_host(args, folder.path());
                EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
                if (c.answer && !c.options.empty()) {
                    EXPECT_EQ(run.err.find("Overwrite?"), std::string::npos) << "-n asks nothing";
                } else if (c.answer) {
                    EXPECT_NE(
                        run.err.find("File '" + existing + "' already exists. Overwrite? [y/N] "),
                        std::string::npos)
                        << run.err;
                }
                if (c.message) {
                    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
                    EXPECT_EQ(folder.files(), std::vector<std::string>{existing}) << run.err;
                    struct stat entry {};
                    ASSERT_EQ(lstat(folder.path(existing).c_str(), &entry), 0);
                    EXPECT_EQ(S_ISLNK(entry.st_mode), dangling) << "left as it was";
                } else {
                    EXPECT_NE(read_file(folder.path(existing)), "older");
                    EXPECT_EQ(folder.files().size(),
                              output == "out.mkv" ? 1u : size_t(kSceneFrames));
                }
            }
        }
    }
}

// An output that appears while the run goes on, after it looked, is never replaced without -y:
// the run's files are put in place only where nothing is.
TEST_F(HostOutputSafetyTest, OutputThatAppearsDuringTheRunIsKept) {
    for (const std::string &output : video_and_images()) {
        SCOPED_TRACE(output);
        for (const bool replace : {false, true}) {
            ScratchFolder folder;
            const std::string appears = output == "out.mkv" ? "out.mkv" : "out_3.ppm";
            // Someone else writes the file once the run has made its own folder, which it does
            // after it looked for what it would replace. A thread of this process rather than a
            // process forked before the run's exec: under the 32-bit emulator one forked there
            // never wrote.
            std::atomic<bool> run_over{false};
            std::thread someone_else([&] {
                while (!run_over) {
                    bool started = false;
                    std::error_code ignored;
                    for (const auto &entry :
                         std::filesystem::directory_iterator(folder.path(), ignored))
                        started = started || entry.path().filename().string().find(".part-") !=
                                                 std::string::npos;
                    if (started) {
                        FILE *file = std::fopen(folder.path(appears).c_str(), "wx");
                        if (file) std::fputs("someone else's", file), std::fclose(file);
                        return;
                    }
                    usleep(5000);
                }
            });
            const ChildSetup slow_frames{{"STAND_IN_FRAME_DELAY_MS=100"}, {}, -1, {}, {}};
            std::vector<std::string> args{
                "run", input("in_%d.ppm"), output, "--module", STAND_IN_MODULE_PATH, "--jobs", "1"};
            if (replace) args.push_back("-y");
            const HostRun run = run_host(args, folder.path(), slow_frames);
            run_over = true;
            someone_else.join();
            if (replace) {
                EXPECT_EQ(run.exit_code, 0) << run.err;
                EXPECT_NE(read_file(folder.path(appears)), "someone else's");
                continue;
            }
            EXPECT_EQ(run.exit_code, 1) << run.err;
            EXPECT_NE(run.err.find("'" + appears +
                                   "' appeared while the run went on and is left as it is"),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("; -y replaces it"), std::string::npos) << run.err;
            EXPECT_EQ(folder.files(), std::vector<std::string>{appears}) << run.err;
            EXPECT_EQ(read_file(folder.path(appears)), "someone else's");
        }
    }
}

// The image format follows the name's extension in any case; a write that fails names the image.
TEST_F(HostOutputSafetyTest, ImagesAreWrittenAsTheirNamesSayOrNamedInTheError) {
    ScratchFolder folder;
    for (const char *name : {"one.Ppm", "one.PAM"}) {
        const HostRun run = run_filter({input("in_0.ppm"), name}, folder.path());
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    EXPECT_EQ(read_file(folder.path("one.Ppm")).substr(0, 2), "P6");
    EXPECT_EQ(read_file(folder.path("one.PAM")).substr(0, 2), "P7");

    ScratchFolder full;
    const HostRun run = run_filter({input("in_%d.ppm"), "out_%d.ppm"}, full.path(),
                                   ChildSetup{{}, {}, 1000, {}, {}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "ormelt-host: cannot write 'out_1.ppm': disk full or not writable\n");
    EXPECT_TRUE(full.files().empty());
}

// A trace named by a device, a FIFO or an open descriptor is written into, with or without -y:
// the name keeps what it was (a device is not replaced by a plain file, the system's own least of
// all) and whoever reads there gets every trace byte.
TEST_F(HostOutputSafetyTest, TraceIntoADeviceOrAnOpenDescriptorIsWrittenNeverRenamedOver) {
    SKIP_UNDER_EMULATOR_WHEN_SIGNALLED(); // qemu-i386 shows its own /proc/self
    const std::string trace = run_filter({input("board_%d.ppm"), "null:"}, out_.path()).out;
    ASSERT_GT(trace.size(), 65536u) << "more than a pipe holds";
    struct Target {
        const char *what;
        std::function<bool(const std::string &name)> make; // false: cannot be made here
        bool read_from_stdout;                             // the trace reaches standard output
    };
    const std::vector<Target> targets = {
        {"a copy of /dev/null",
         [](const std::string &name) {
             return mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         false},
        {"a FIFO", [](const std::string &name) { return mkfifo(name.c_str(), 0600) == 0; }, false},
        {"a link to /proc/self/fd/1",
         [](const std::string &name) { return symlink("/proc/self/fd/1", name.c_str()) == 0; },
         true},
        {"a link to /dev/stdout",
         [](const std::string &name) { return symlink("/dev/stdout", name.c_str()) == 0; }, true},
    };
    for (const Target &target : targets) {
        SCOPED_TRACE(target.what);
        for (const std::vector<std::string> &board : board_runs()) {
            SCOPED_TRACE(board[0]);
            for (const bool replace : {false, true}) {
                ScratchFolder folder;
                const std::string name = folder.path("trace");
                if (!target.make(name)) {
                    std::printf("%s cannot be made here: %s\n", target.what, std::strerror(errno));
                    continue;
                }
                struct stat before {};
                ASSERT_EQ(lstat(name.c_str(), &before), 0);
                std::vector<std::string> args = filter_run_args(board);
                args.insert(args.end(), {"null:", "--trace", "trace"});
                if (replace) args.push_back("-y");
                // Read as it comes, without waiting for a writer that may never open it.
                const int fifo =
                    S_ISFIFO(before.st_mode) ? open(name.c_str(), O_RDONLY | O_NONBLOCK) : -1;
                std::string from_fifo;
                const HostRun run = run_host_driven(args, folder.path(), {}, [&](pid_t host) {
                    for (bool ended = false; fifo >= 0;) {
                        pollfd ready{fifo, POLLIN, 0};
                        poll(&ready, 1, 50);
                        char buffer[65536];
                        ssize_t n;
                        while ((n = read(fifo, buffer, sizeof buffer)) > 0)
                            from_fifo.append(buffer, size_t(n));
                        if (ended) break;
                        ended = has_ended(host);
                    }
                });
                if (fifo >= 0) close(fifo);
                EXPECT_EQ(run.exit_code, 0) << run.err;
                struct stat after {};
                ASSERT_EQ(lstat(name.c_str(), &after), 0);
                EXPECT_EQ(after.st_mode, before.st_mode) << "replaced";
                EXPECT_EQ(after.st_rdev, before.st_rdev);
                EXPECT_EQ(folder.files(), std::vector<std::string>{"trace"});
                if (target.read_from_stdout) {
                    EXPECT_TRUE(run.out == trace);
                }
                if (fifo >= 0) {
                    EXPECT_TRUE(from_fifo == trace);
                }
            }
        }
    }
}

// A trace write that fails (a full device, a file size limit) fails the run, with one message
// naming where the trace went: no trace cut short, and no output, is put in place, and what was
// there stays as it was.
TEST_F(HostOutputSafetyTest, ATraceThatCannotBeWrittenFailsTheRunAndLeavesNothing) {
    const auto full_stdout = [](pid_t) {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) < 0) _exit(126);
        close(full);
    };
    struct Case {
        const char *what;
        const char *trace; // --trace, if any; "full": a full device
        ChildSetup setup;
        const char *where; // in the message
    };
    // The images of the boards take 192 KiB each, their trace lines some 400 KiB a frame.
    const std::vector<Case> cases = {
        {"a file past the size limit", "trace.txt", {{}, {}, 1 << 20, {}, {}}, "'trace.txt'"},
        {"a full device", "full", {}, nullptr},
        {"a full standard output", nullptr, {{}, {}, -1, {}, full_stdout}, "standard output"},
        {"a full standard output, asked for",
         "-",
         {{}, {}, -1, {}, full_stdout},
         "standard output"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::vector<std::string> &board : board_runs()) {
            SCOPED_TRACE(board[0]);
            ScratchFolder folder;
            write_file(folder.path("trace.txt"), "older");
            write_file(folder.path("out_2.ppm"), "older");
            std::string trace = c.trace ? c.trace : "";
            // A copy of /dev/full, so that a host that renames over devices cannot take the
            // system's own; one that may not make it may not replace /dev/full either.
            if (trace == "full" && mknod(folder.path(trace).c_str(), S_IFCHR | 0666, makedev(1, 7)))
                trace = "/dev/full";
            const std::vector<std::string> before = folder.files();
            std::vector<std::string> args = filter_run_args(board);
            args.insert(args.end(), {"out_%d.ppm", "-y"});
            if (c.trace) args.insert(args.end(), {"--trace", trace});
            const HostRun run = run_host(args, folder.path(), c.setup);
            EXPECT_EQ(run.exit_code, 1) << run.err;
            const std::string message = "ormelt-host: cannot write the trace to " +
                                        (c.where ? c.where : "'" + trace + "'") + ": ";
            // The last line: a run under a size limit says first that it keys in one process.
            EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find('\n', run.err.find(message)), run.err.size() - 1) << run.err;
            EXPECT_EQ(folder.files(), before);
            EXPECT_EQ(read_file(folder.path("trace.txt")), "older");
            EXPECT_EQ(read_file(folder.path("out_2.ppm")), "older");
            if (trace == "full") {
                struct stat device {};
                EXPECT_EQ(lstat(folder.path(trace).c_str(), &device), 0);
                EXPECT_TRUE(S_ISCHR(device.st_mode)) << "replaced";
            }
        }
    }
}

} // namespace
