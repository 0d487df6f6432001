// ormelt-host run end to end, as a user runs it, on small generated clips: what it writes must be
// what the filter gives when driven in-process, with frame count, size and rate kept.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/base/host_error.h"
#include "plugin/module_engine.h"
#include "tests/support/engine_driver.h"
#include "tests/support/host_process.h"
#include "tests/support/host_run_fixture.h"
#include "tests/support/pixel_frames.h"
#include "tests/support/test_scene.h"

namespace {

struct Expected {
    std::vector<std::vector<PIXEL>> frames;
    std::string trace;
};

// The frames keyed in-process by the engine, through the editor's conversions and geometry.
Expected key_in_process(const Settings &settings, int first = 0, int last = kSceneFrames - 1) {
    Expected expected;
    // The stride is the width rounded up to a multiple of 64: for a width of 69, (69 + 63) / 64 *
    // 64 = 128, the stride the module reports in AnyModuleWithTheInterfaceRuns.
    const FrameGeometry geometry{kSceneW, kSceneH, (kSceneW + 63) / 64 * 64, kSceneH};
    for (int k = first; k <= last; ++k) {
        const FrameResult result = key_frame(func_proc, geometry, scene_frame(k), settings, true);
        expected.frames.push_back(result.pixels);
        expected.trace += result.trace;
    }
    return expected;
}

void expect_frames(const Clip &clip, const Expected &expected) {
    // A failed ASSERT returns from this helper only, so frames are never indexed past the shorter
    // list; the calling test carries on.
    ASSERT_EQ(clip.frames.size(), expected.frames.size());
    for (size_t k = 0; k < clip.frames.size(); ++k)
        EXPECT_TRUE(clip.frames[k] == expected.frames[k]) << "frame " << k << " differs";
}

class HostRunTest : public HostRunFixture<HostRunTest> {
  public:
    // Numbered PPM images, and from them with the ffmpeg program a lossless video at 12 frames
    // per second with an audio track.
    static void make_inputs(const ScratchFolder &inputs) {
        for (int k = 0; k < kSceneFrames; ++k) {
            char name[32];
            // The names in_000.ppm, in_001.ppm and so on match the pattern in_%03d.ppm given to
            // ffmpeg below and to the host in later tests.
            std::snprintf(name, sizeof name, "in_%03d.ppm", k);
            write_ppm(inputs.path(name), kSceneW, kSceneH, scene_frame(k));
        }
        // At 12 frames per second the scene's 6 frames last 0.5 s, the tone's length, and
        // -shortest ends the file at whichever stream ends first.
        run_tool("ffmpeg",
                 {"-framerate", "12", "-i", "in_%03d.ppm", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=0.5", "-c:v", "ffv1", "-pix_fmt", "bgr0", "-c:a",
                  "flac", "-shortest", "in.mkv"},
                 inputs.path());
    }

  protected:
    // Stream fields of the output as ffprobe reads them, one "key=value" a line.
    std::string probe(const std::string &name, const std::string &stream) {
        // With -count_frames, ffprobe decodes the stream to fill nb_read_frames; default=nw=1
        // drops the section wrappers, so only the key=value lines remain to compare.
        return run_tool("ffprobe",
                        {"-count_frames", "-select_streams", stream, "-show_entries",
                         "stream=codec_type,width,height,r_frame_rate,nb_read_frames", "-of",
                         "default=nw=1", name},
                        out_.path());
    }
};

TEST_F(HostRunTest, LosslessVideoHoldsTheFilteredFramesAtTheInputsCountSizeAndRate) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    const HostRun run = host({input("in.mkv"), "out.mkv"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Width 69, height 41 and 12/1 are the scene's size and the inputs' rate, so nothing was
    // scaled or retimed.
    EXPECT_EQ(probe("out.mkv", "v:0"),
              "codec_type=video\nwidth=69\nheight=41\nr_frame_rate=12/1\nnb_read_frames=6\n");
    EXPECT_NE(probe("out.mkv", "a:0").find("codec_type=audio"), std::string::npos)
        << "audio is copied";
    const Expected expected = key_in_process(Settings());
    // ffv1 is lossless, so the decoded frames must equal the in-process ones exactly.
    expect_frames(decode_with_ffmpeg("out.mkv", kSceneW, kSceneH, out_.path()), expected);
    EXPECT_EQ(run.out, expected.trace) << "trace lines reach standard output untouched";
    EXPECT_EQ(out_.files(), std::vector<std::string>{"out.mkv"}) << "no temporary file is left";
}

TEST_F(HostRunTest, ImageSequencesAreReadAndWrittenByNumberedPatterns) {
    // The in-process frames are keyed once and reused for every output format.
    const Expected expected = key_in_process(Settings());
    std::vector<std::string> outputs = {"out_%03d.ppm", "out_%03d.pam"};
    // PPM and PAM sequences run without ffmpeg; PNG is only tried when the host has it.
    if (kHostHasFfmpeg) outputs.push_back("out_%03d.png");
    for (const std::string &output : outputs) {
        SCOPED_TRACE(output);
        const HostRun run = host({input("in_%03d.ppm"), output});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, expected.trace);
        expect_frames(decode_with_ffmpeg(output, kSceneW, kSceneH, out_.path()), expected);
    }
    // Each format writes one file per frame, so 2 or 3 formats give 12 or 18 files.
    EXPECT_EQ(out_.files().size(), outputs.size() * kSceneFrames)
        << "numbered from 1, nothing else";
    // pam sorts before png and ppm, and 001 shows numbering starts at 1, not 0.
    EXPECT_EQ(out_.files().front(), "out_001.pam");
}

// H.264 here is lossy, so only the count, size, rate and codec are checked, not the pixels.
TEST_F(HostRunTest, Mp4IsH264AtTheInputsCountSizeAndRate) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    const HostRun run = host({input("in.mkv"), "out.mp4"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(probe("out.mp4", "v:0"),
              "codec_type=video\nwidth=69\nheight=41\nr_frame_rate=12/1\nnb_read_frames=6\n");
    // Without -select_streams every stream is listed, and the search only needs h264 among them.
    EXPECT_NE(run_tool("ffprobe", {"-show_entries", "stream=codec_name", "out.mp4"}, out_.path())
                  .find("codec_name=h264"),
              std::string::npos);
}

TEST_F(HostRunTest, NamesThatLookLikeUrlsAreFilesOfThatName) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    // "b.mkv" is the scene; the file named "concat:b.mkv" is a copy of it with its frames cut.
    write_file(out_.path("b.mkv"), read_file(input("in.mkv")));
    // The copy keeps 2 of the 6 frames, so a run that read b.mkv through a concat: protocol
    // instead of the named file would show 6.
    run_tool("ffmpeg", {"-i", "b.mkv", "-frames:v", "2", "-c:v", "ffv1", "short.mkv"}, out_.path());
    std::rename(out_.path("short.mkv").c_str(), out_.path("concat:b.mkv").c_str());
    // If pipe:1.mkv were taken as a pipe, the video would reach standard output and the comparison
    // with the trace alone would fail.
    const HostRun run = host({"concat:b.mkv", "pipe:1.mkv"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, key_in_process(Settings(), 0, 1).trace) << "no video on standard output";
    // The ./ prefix makes ffprobe open the file of that name rather than a pipe.
    EXPECT_NE(probe("./pipe:1.mkv", "v:0").find("nb_read_frames=2\n"), std::string::npos);
}

TEST_F(HostRunTest, FrameRangeRunsOnlyThoseFrames) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    // The range is inclusive: frames 2, 3 and 4.
    const HostRun run = host({input("in.mkv"), "part.mkv", "--frames", "2-4"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Expected expected = key_in_process(Settings(), 2, 4);
    expect_frames(decode_with_ffmpeg("part.mkv", kSceneW, kSceneH, out_.path()), expected);
    EXPECT_EQ(run.out, expected.trace);

    // A range past the input's end runs to the end and says which frames it ran.
    const HostRun cut = host({input("in.mkv"), "cut.mkv", "--frames", "4-900"});
    ASSERT_EQ(cut.exit_code, 0) << cut.err;
    EXPECT_EQ(cut.err, "ormelt-host: frames 4-5 of 6 run (asked for 4-900)\n"
                       "ormelt-host: 2 frames written to cut.mkv\n");
    expect_frames(decode_with_ffmpeg("cut.mkv", kSceneW, kSceneH, out_.path()),
                  key_in_process(Settings(), 4, 5));
}

TEST_F(HostRunTest, SettingsAreNamedAsTheTableNamesThemInEnglishOrByIndex) {
    struct Case {
        std::vector<std::string> args;
        Settings settings;
    };
    Settings mask, loose, inverted;
    mask.check[CHECK_BINARY_DISPLAY] = 1;
    loose.track[TRACK_RANGE_THRESHOLD] = 0;
    loose.track[TRACK_DIFF_G] = 5;
    // Check boxes 0 and 1; the case "0=1" equals mask, so index 0 is CHECK_BINARY_DISPLAY and the
    // other is the invert box.
    inverted.check = {1, 1};
    inverted.track[TRACK_REPL_R] = 9;
    // Each case names one setting through the Japanese name, the English name or the index, with
    // "--opt value" and "--opt=value" forms and "yes" for on; the last sets the same track bar
    // three times over, by three kinds of name, to one value.
    const std::vector<Case> cases = {
        {{"--check", "2値表示=on"}, mask},
        {{"--check", "0=1"}, mask},
        {{"--track", "範囲閾値=0", "--track=色差幅G=5"}, loose},
        {{"--track", "9=0", "--track", "4=5"}, loose},
        {{"--check", "2値反転=on", "--check", "2値表示=on", "--track", "置換色R=9"}, inverted},
        {{"--check", "show-mask=on"}, mask},
        {{"--track", "minimum-region=0", "--track=green-tolerance=5"}, loose},
        {{"--check", "invert-mask=on", "--check", "show-mask=yes", "--track", "replacement-red=9"},
         inverted},
        {{"--track", "minimum-region=0", "--track", "色差幅G=5", "--track", "4=5"}, loose},
    };
    for (const Case &c : cases) {
        // args[1] is the first option's value, enough to tell the cases apart in a failure.
        SCOPED_TRACE(c.args[1]);
        // -y lets each case overwrite the files the previous case wrote into the same folder.
        std::vector<std::string> args{input("in_%03d.ppm"), "out_%d.ppm", "-y"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const HostRun run = host(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        expect_frames(decode_with_ffmpeg("out_%d.ppm", kSceneW, kSceneH, out_.path()),
                      key_in_process(c.settings));
    }
}

TEST_F(HostRunTest, PickSetsTheBackgroundFromTheFrameUnderThePointer) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    // --pick takes x,y@frame: here the patch position in frame 2.
    const HostRun run = host({input("in.mkv"), "out_%d.ppm", "--pick",
                              std::to_string(kPatchX) + "," + std::to_string(kPatchY) + "@2"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The trace reports the pixel under the pointer, the patch colour (40, 200, 90).
    EXPECT_NE(run.out.find("frame:[2]  x:40  y:20  => (40, 200, 90)  0x"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("pick at 40,20 of frame 2"), std::string::npos) << run.err;

    // Frames before the pick keep the default colour; the picked frame and those after it use
    // the picked one, so its patch is painted.
    Settings picked;
    picked.track[TRACK_BG_R] = kPatchColour.r;
    picked.track[TRACK_BG_G] = kPatchColour.g;
    picked.track[TRACK_BG_B] = kPatchColour.b;
    // Frames 0 and 1 come before the pick and are keyed with the defaults, then frames 2 to 5 with
    // the picked background.
    Expected expected = key_in_process(Settings(), 0, 1);
    const Expected after = key_in_process(picked, 2, kSceneFrames - 1);
    expected.frames.insert(expected.frames.end(), after.frames.begin(), after.frames.end());
    const Clip clip = decode_with_ffmpeg("out_%d.ppm", kSceneW, kSceneH, out_.path());
    expect_frames(clip, expected);
    // Once the patch colour is the background, the patch pixel is painted with rgb(255, 0, 0), the
    // colour every painted pixel gets in these tests; pixels are row-major, so it sits at y *
    // width + x.
    EXPECT_EQ(clip.frames[2][size_t(kPatchY) * kSceneW + kPatchX], rgb(255, 0, 0));
}

TEST_F(HostRunTest, NullOutputRunsTheFilterAndWritesNothing) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    // null: runs every frame and writes no file, but the trace still reaches standard output.
    const HostRun run = host({input("in.mkv"), "null:"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, key_in_process(Settings()).trace);
    EXPECT_TRUE(out_.files().empty());
}

TEST_F(HostRunTest, AnyModuleWithTheInterfaceRuns) {
    // info lists the module's name, its text, each track bar with default and range and each check
    // box, then the line the module prints when it exits.
    const HostRun info = run_host({"info", STAND_IN_MODULE_PATH}, out_.path());
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_EQ(info.out, "Stand-in\nA filter for testing the host\n\ntrack bars:\n"
                        "  0  明るさ  default 0, range -100-100\n"
                        "  1  Level  default 10, range 0-255\n"
                        "check boxes:\n  0  反転  default off\n"
                        "stand-in exit\n");

    const HostRun run = host({input("in_%03d.ppm"), "out_%d.ppm", "--module", STAND_IN_MODULE_PATH,
                              "--track", "明るさ=-20", "--check", "反転=on", "--pick", "5,6@1"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The picked pixel's red is read from the scene itself, at x 5, y 6 of frame 1.
    const int red = scene_frame(1)[6 * kSceneW + 5].r;
    EXPECT_NE(run.out.find("stand-in 69x41 stride 128\n"), std::string::npos);
    EXPECT_NE(run.out.find("stand-in pick frame 1 at 5,6 red " + std::to_string(red) + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - 14), "stand-in exit\n") << "func_exit comes last";
    // The pick moves track bar Level from its default 10 to the picked red, and the host reports
    // that change on standard error.
    EXPECT_NE(run.err.find("Level 10 -> " + std::to_string(red)), std::string::npos) << run.err;

    const Clip clip = decode_with_ffmpeg("out_%d.ppm", kSceneW, kSceneH, out_.path());
    ASSERT_EQ(clip.frames.size(), size_t(kSceneFrames));
    for (int k = 0; k < kSceneFrames; ++k) {
        std::vector<PIXEL> expected = scene_frame(k);
        for (PIXEL &p : expected) {
            // As these expectations require, the module lowers red by 20, stopping at 0, then
            // inverts all three channels: a red of 15 becomes 0, then 255.
            const int r = p.r - 20 < 0 ? 0 : p.r - 20;
            p = rgb(255 - r, 255 - p.g, 255 - p.b);
        }
        EXPECT_TRUE(clip.frames[size_t(k)] == expected) << "frame " << k;
    }
}

TEST_F(HostRunTest, InterruptedRunLeavesTheOutputAsItWasAndReportsProgressAsLines) {
    SKIP_UNDER_EMULATOR_WHEN_SIGNALLED();
    // A file already at one of the output names must survive the interrupted run unchanged.
    write_file(out_.path("out_2.ppm"), "older");
    // Frames that take 400 ms each, interrupted once the second is done, in the third.
    const HostRun run = run_host_signalled_after_line(
        filter_run_args({input("in_%03d.ppm"), "out_%d.ppm", "-y", "--module", STAND_IN_MODULE_PATH,
                         "--progress"}),
        out_.path(), "frame 2 of 6\n", SIGTERM,
        ChildSetup{{"STAND_IN_FRAME_DELAY_MS=400"}, {}, -1, {}, {}});
    EXPECT_EQ(run.exit_code, EXIT_INTERRUPTED) << run.err;
    EXPECT_NE(run.err.find("frame 1 of 6\nframe 2 of 6\n"), std::string::npos) << run.err;
    // The third frame may still finish, but no frame after it is started.
    EXPECT_EQ(run.err.find("frame 4 of 6"), std::string::npos) << "the frame in hand is the last";
    EXPECT_NE(run.err.find("interrupted; out_%d.ppm was not written"), std::string::npos)
        << run.err;
    // Only the file written before the run remains: no new frames and no temporary file.
    EXPECT_EQ(out_.files(), std::vector<std::string>{"out_2.ppm"}) << "no temporary file is left";
    EXPECT_EQ(read_file(out_.path("out_2.ppm")), "older");
}

TEST_F(HostRunTest, ProgressLineIsShownWhileStandardErrorIsATerminal) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    const HostRun run =
        run_host_on_terminal(filter_run_args({input("in.mkv"), "out.mkv"}), out_.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Each progress update starts with a carriage return and the erase-to-end-of-line sequence,
    // and the first, "frame 0 of 6  starting", opens standard error.
    EXPECT_EQ(run.err.find("\r\033[Kframe 0 of 6  starting"), 0u) << "shown before any frame";
    EXPECT_NE(run.err.find("\r\033[Kframe 6 of 6  "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" fps"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\r\033[Kormelt-host: 6 frames written to out.mkv"), std::string::npos)
        << "the line is cleared before the host's last message";

    // Off a terminal the same run prints only the closing line; -y lets it replace the out.mkv
    // written above.
    const HostRun quiet = host({input("in.mkv"), "out.mkv", "-y"});
    EXPECT_EQ(quiet.err, "ormelt-host: 6 frames written to out.mkv\n") << "no progress in a file";
}

TEST_F(HostRunTest, EveryCommandHasHelp) {
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--help"}, {"run", "--help"}, {"info", "--help"}}) {
        const HostRun run = run_host(args, out_.path());
        EXPECT_EQ(run.exit_code, 0);
        // rfind with position 0 only matches at the start, so this checks the output begins with
        // the usage line.
        EXPECT_EQ(run.out.rfind("usage: ormelt-host", 0), 0u) << run.out;
    }
    const HostRun version = run_host({"--version"}, out_.path());
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("ormelt-host 1.", 0), 0u) << version.out;
    const HostRun misspelt = run_host({"runn", "in.mp4", "out.mkv"}, out_.path());
    // An unknown command exits with 2, and the message names it as typed.
    EXPECT_EQ(misspelt.exit_code, 2);
    EXPECT_EQ(misspelt.err.rfind("ormelt-host: unknown command 'runn'\n", 0), 0u) << misspelt.err;
}

} // namespace

namespace {

// The bundled sample shows what the filter is for: with the default settings its background,
// flat and noisy, is painted, as are the larger holes of background colour inside the objects,
// while the specks below the range threshold stay. Positions are those of frame 30 as
// samples/make_sample.cpp draws it.
TEST(BundledSample, DefaultSettingsKeyTheBackgroundAndLeaveTheSpecks) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    ScratchFolder out;
    const std::string sample = std::string(ORMELT_SOURCE_DIR) + "/samples/sample.mp4";
    // One frame, 30, is run, written to a single PPM named without a number pattern.
    const HostRun run = run_filter({sample, "frame.ppm", "--frames", "30-30"}, out.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    int w = 0, h = 0;
    const std::vector<PIXEL> frame = read_ppm(out.path("frame.ppm"), w, h);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    // The index is computed in size_t, row by row: y * width + x.
    auto at = [&](int x, int y) { return frame[size_t(y) * size_t(w) + size_t(x)]; };
    const PIXEL red = rgb(255, 0, 0);
    EXPECT_EQ(at(20, 20), red) << "flat background";
    EXPECT_EQ(at(1200, 700), red) << "noisy background";
    // Holes of background colour as large as 8 x 8 are painted, while the 4 x 4 speck below stays,
    // being under the range threshold.
    EXPECT_EQ(at(359, 179), red) << "a hole of 8 x 8 pixels inside an object";
    EXPECT_FALSE(at(597, 177) == red) << "a speck of 4 x 4 pixels inside an object";
    EXPECT_FALSE(at(345, 160) == red) << "the object itself";
}

} // namespace
