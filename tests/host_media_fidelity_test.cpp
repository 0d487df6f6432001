// ormelt-host run on everyday footage: apart from the keyed pixels, what comes out is what went in,
// as FFmpeg reports it: every frame's time, the shape and orientation shown, the decoded audio,
// the alpha plane; and the filter's trace reaches a file as it is and a terminal readably.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host_process.h"
#include "tests/support/host_run_fixture.h"

namespace {

class HostMediaFidelityTest : public HostRunFixture<HostMediaFidelityTest> {
  public:
    // Small clips of each kind, made with the ffmpeg program.
    static void make_inputs(const ScratchFolder &clips) {
        // At 30 fps for 2 s this makes 60 frames. The select keeps a frame when n mod 7 is below 3
        // or n is below 10, so frames 0 to 9 are kept, 10 to 13 are dropped, and 14 to 16 are kept
        // again. The times therefore step by 1/30 s and then jump from 9/30 to 14/30.
        const std::string source = "testsrc2=s=160x120:r=30:d=2";
        // Frames dropped unevenly, with AAC audio (which starts with the encoder's priming).
        run_tool("ffmpeg",
                 {"-f", "lavfi", "-i", source, "-f", "lavfi", "-i", "sine=f=440:d=2", "-vf",
                  "select='lt(mod(n\\,7)\\,3)+lt(n\\,10)'", "-fps_mode", "vfr", "-c:v", "libx264",
                  "-c:a", "aac", "vfr.mp4"},
                 clips.path());
        // A stream copy into Matroska, so the same packets and times reach a second container.
        run_tool("ffmpeg", {"-i", "vfr.mp4", "-c", "copy", "vfr.mkv"}, clips.path());
        // 25 fps for 0.4 s is 10 frames, the count the y4m test expects back.
        run_tool(
            "ffmpeg",
            {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=0.4", "-c:v", "libx264", "plain.mp4"},
            clips.path());
        // Its frames as PPM images too, which every build of the host reads.
        run_tool("ffmpeg", {"-i", "plain.mp4", "plain_%d.ppm"}, clips.path());
        // Only the rotation tag changes; the stored pixels stay 160 wide and 120 high.
        run_tool("ffmpeg",
                 {"-i", "plain.mp4", "-c", "copy", "-metadata:s:v:0", "rotate=90", "rotated.mp4"},
                 clips.path());
        // Pixels twice as wide as high, a sample aspect ratio the outputs must report as 2:1.
        run_tool("ffmpeg",
                 {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=0.4", "-vf", "setsar=2/1", "-c:v",
                  "libx264", "wide_pixels.mp4"},
                 clips.path());
        // A time that repeats (an intra-only clip, so nothing is reordered), and two MPEG-TS
        // files joined by `cat`, whose times start again halfway.
        run_tool("ffmpeg",
                 {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.4", "-c:v", "mjpeg", "-bsf:v",
                  "setts=ts=if(eq(N\\,5)\\,PREV_INPTS\\,TS)", "repeated.mkv"},
                 clips.path());
        // 10 frames; the join below has 20, and the second ten carry the same times as the first.
        run_tool("ffmpeg",
                 {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.4", "-c:v", "libx264", "half.ts"},
                 clips.path());
        // A byte-for-byte concatenation with no remuxing, so the second file's times are left as
        // they were written.
        write_file(clips.path("joined.ts"),
                   read_file(clips.path("half.ts")) + read_file(clips.path("half.ts")));
        // Transparency growing from left to right.
        run_tool("ffmpeg",
                 {"-f", "lavfi", "-i",
                  "testsrc2=s=96x64:r=10:d=0.3,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':"
                  "a='X*255/W'",
                  "alpha_%d.png"},
                 clips.path());
    }

  protected:
    // Path of a made clip in the inputs folder, as the fixture's input gives it.
    static std::string clip(const std::string &name) {
        return input(name);
    }
    // The output format prints bare values, one per line, with no keys or section wrappers. An
    // entry the file lacks prints nothing, so asking for width, height and rotation can give just
    // "120\n160\n". ffprobe runs in out_, so relative names are the run's outputs.
    std::string probe(const std::string &file, const std::vector<std::string> &what) {
        std::vector<std::string> args = what;
        args.insert(args.end(), {"-of", "default=nw=1:nk=1", file});
        return run_tool("ffprobe", args, out_.path());
    }
    // Times of the video's frames in seconds, from the first.
    std::vector<double> frame_times(const std::string &file) {
        std::istringstream lines(
            probe(file, {"-select_streams", "v:0", "-show_entries", "frame=pts_time"}));
        std::vector<double> times;
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) times.push_back(std::atof(line.c_str()));
        // This runs backwards so that times[0] is subtracted from itself last. Going forwards
        // would zero it first and leave the rest unchanged. For example, 0.5 and 0.5333 become 0
        // and 0.0333. An empty list skips the loop, so times[0] is never read.
        for (size_t i = times.size(); i-- > 0;)
            times[i] -= times[0];
        return times;
    }
    // The options come after -i, so they apply to the output. Each call overwrites the same
    // decoded.raw in out_ and returns its bytes before another call can replace them.
    std::string decoded(const std::string &file, const std::vector<std::string> &how) {
        std::vector<std::string> args{"-i", file};
        args.insert(args.end(), how.begin(), how.end());
        args.insert(args.end(), {"-y", "decoded.raw"});
        run_tool("ffmpeg", args, out_.path());
        return read_file(out_.path("decoded.raw"));
    }
};

// Only the first input's audio, as raw signed 16-bit little-endian samples, so the comparison is
// of decoded sound, not of packets.
const std::vector<std::string> kAudio = {"-map", "0:a", "-f", "s16le"};

TEST_F(HostMediaFidelityTest, VariableFrameRateKeepsEveryFramesTimeAndTheAudioWhole) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    struct Case {
        const char *input, *output;
        bool same_audio; // the container keeps the encoder's priming as the input does
    };
    for (const Case &c : std::vector<Case>{{"vfr.mp4", "out.mp4", true},
                                           {"vfr.mp4", "out.mov", true},
                                           {"vfr.mkv", "out.mkv", true},
                                           {"vfr.mp4", "out.mkv", false}}) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        // -y lets each case replace the output an earlier case or test left in out_.
        const HostRun run = host({clip(c.input), c.output, "-y"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::vector<double> in = frame_times(clip(c.input)), out = frame_times(c.output);
        // This is an assertion so that the loop below never indexes past the end of out.
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_NEAR(out[i], in[i], 0.0015) << "frame " << i;
        if (c.same_audio) {
            // Compared with == inside EXPECT_TRUE, so a failure prints no raw sample bytes.
            EXPECT_TRUE(decoded(c.output, kAudio) == decoded(clip(c.input), kAudio));
        }
    }
}

TEST_F(HostMediaFidelityTest, ClipsWhoseTimesRepeatOrStartAgainAreKeyedFrameForFrame) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    for (const char *input : {"repeated.mkv", "joined.ts"}) {
        SCOPED_TRACE(input);
        // Each frame as decoded, none dropped or repeated for its time.
        const std::vector<std::string> rgb = {"-fps_mode", "passthrough", "-f",
                                              "rawvideo",  "-pix_fmt",    "rgb24"};
        // Both job counts must give the same frames as FFmpeg's own decoding.
        for (const char *jobs : {"1", "3"}) {
            const HostRun run = host(
                {clip(input), "out_%d.png", "-y", "--jobs", jobs, "--track", "範囲閾値=10240"});
            ASSERT_EQ(run.exit_code, 0) << run.err;
            // Every frame FFmpeg decodes, as it decodes it: nothing is keyed at that threshold.
            EXPECT_TRUE(decoded("out_%d.png", rgb) == decoded(clip(input), rgb)) << jobs;
        }
        // In repeated.mkv frame 5 takes the previous frame's time, and joined.ts starts its times
        // again at frame 10. The written file must still have a strictly rising time for every
        // frame and the same frame count.
        const HostRun run = host({clip(input), "out.mkv", "-y"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::vector<double> times = frame_times("out.mkv");
        EXPECT_EQ(times.size(), frame_times(clip(input)).size());
        for (size_t i = 1; i < times.size(); ++i)
            EXPECT_GT(times[i], times[i - 1]) << "frame " << i;
    }
}

TEST_F(HostMediaFidelityTest, RotatedClipsComeOutUprightAndWidePixelsWide) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    HostRun run = host({clip("rotated.mp4"), "upright.mp4"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The probe expects 120 wide and 160 high, and no rotation entry printed at all.
    EXPECT_EQ(probe("upright.mp4", {"-select_streams", "v:0", "-show_entries",
                                    "stream=width,height:stream_side_data=rotation"}),
              "120\n160\n")
        << "turned in its pixels, with no rotation left to apply";
    // As FFmpeg shows it, which turns the picture by default: the same pixels, lossless.
    run = host({clip("rotated.mp4"), "upright_%d.png", "--track", "範囲閾値=10240"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> rgb = {"-f", "rawvideo", "-pix_fmt", "rgb24"};
    // FFmpeg turns the rotated clip as it decodes it, so its RGB must equal the host's upright
    // images exactly.
    EXPECT_TRUE(decoded("upright_%d.png", rgb) == decoded(clip("rotated.mp4"), rgb));

    // Both containers must carry the 2:1 sample aspect ratio.
    for (const char *output : {"wide.mp4", "wide.mkv"}) {
        run = host({clip("wide_pixels.mp4"), output});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(probe(output,
                        {"-select_streams", "v:0", "-show_entries", "stream=sample_aspect_ratio"}),
                  "2:1\n")
            << output;
    }
}

TEST_F(HostMediaFidelityTest, TransparencyIsCarriedWhereTheOutputHoldsItAndNamedWhereNot) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    // alphaextract keeps only the alpha plane, one gray byte per pixel.
    const std::vector<std::string> alpha = {"-vf",      "alphaextract", "-f",
                                            "rawvideo", "-pix_fmt",     "gray"};
    // The reference comes from the PNGs themselves: 3 frames of 96x64 (10 fps for 0.3 s), with
    // alpha 0 at column 0 and rising towards the right.
    const std::string expected = decoded(clip("alpha_%d.png"), alpha);
    for (const char *output : {"out.mkv", "out_%d.png"}) {
        const HostRun run = host({clip("alpha_%d.png"), output});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(decoded(output, alpha) == expected) << output;
    }
    // MP4 holds no alpha here. The run still succeeds and says so on standard error.
    const HostRun run = host({clip("alpha_%d.png"), "out.mp4"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("the input's transparency is not kept: out.mp4 cannot hold it"),
              std::string::npos)
        << run.err;
}

TEST_F(HostMediaFidelityTest, AudioAContainerCannotHoldIsNamedAndYuvStreamsAreWritten) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    HostRun run = host({clip("vfr.mp4"), "out.webm"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("the audio (aac) is left out: webm cannot hold it"), std::string::npos)
        << run.err;
    run = host({clip("plain.mp4"), "out.y4m"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // -count_frames decodes every frame to count it; plain.mp4 has 10.
    EXPECT_EQ(probe("out.y4m", {"-count_frames", "-show_entries", "stream=nb_read_frames"}),
              "10\n");
}

TEST_F(HostMediaFidelityTest, TraceGoesToAFileAsItIsAndToATerminalAsUtf8) {
    // No FFmpeg is needed, because the input is PPM images. With output to a pipe, the trace lands
    // in standard output.
    const HostRun plain = host({clip("plain_%d.ppm"), "null:"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    const std::string below_threshold = "\xe8\x87\x92\x6c\x93\xe0\n"; // 閾値内 in Shift-JIS
    // Written to a pipe, the trace keeps the filter's own Shift-JIS bytes.
    ASSERT_NE(plain.out.find(below_threshold), std::string::npos);

    const HostRun traced = host({clip("plain_%d.ppm"), "null:", "--trace", "trace.txt"});
    ASSERT_EQ(traced.exit_code, 0) << traced.err;
    EXPECT_TRUE(traced.out.empty());
    // A trace file gets exactly the bytes a pipe gets, and standard output stays empty.
    EXPECT_TRUE(read_file(out_.path("trace.txt")) == plain.out);

    const HostRun shown = run_host_on_terminal(
        filter_run_args({clip("plain_%d.ppm"), "null:", "--trace", "-"}), out_.path(), true);
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    // On a terminal the same phrase arrives as UTF-8, with line ends as the terminal shows them,
    // and the Shift-JIS bytes are gone.
    EXPECT_NE(shown.err.find("閾値内\r\n"), std::string::npos);
    EXPECT_EQ(shown.err.find(below_threshold), std::string::npos);

    const HostRun piped = host({clip("plain_%d.ppm"), "null:", "--trace", "-"});
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_TRUE(piped.out == plain.out) << "a pipe gets the bytes as they are";
}

// A terminal would drown in trace lines: unless asked for, they are counted, and a shown pick's
// line names the colour it took, not the address of the image it read.
TEST_F(HostMediaFidelityTest, TraceOnATerminalIsCountedUnlessAskedFor) {
    const HostRun plain = host({clip("plain_%d.ppm"), "null:", "--pick", "0,0"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    // The line count from a run to a pipe, used below as the count the terminal summary must give.
    const long lines = std::count(plain.out.begin(), plain.out.end(), '\n');
    ASSERT_GT(lines, 10);
    EXPECT_NE(plain.out.find("  0x"), std::string::npos) << "a file gets the address as it is";

    const HostRun counted = run_host_on_terminal(
        filter_run_args({clip("plain_%d.ppm"), "null:", "--pick", "0,0"}), out_.path(), true);
    ASSERT_EQ(counted.exit_code, 0) << counted.err;
    EXPECT_EQ(counted.err.find(" => "), std::string::npos) << counted.err;
    EXPECT_EQ(counted.err.find("閾値内"), std::string::npos) << counted.err;
    // The summary must carry the exact count from the piped run, so no line is lost or added in
    // counting.
    EXPECT_NE(counted.err.find("ormelt-host: " + std::to_string(lines) +
                               " trace lines counted, not shown (--trace FILE keeps them, "
                               "--trace - shows them)\r\n"),
              std::string::npos)
        << counted.err;
    // The pick is still reported on a terminal: the key it set and the value 115 it took, read at
    // pixel 0,0 of frame 0.
    EXPECT_NE(counted.err.find("ormelt-host: pick at 0,0 of frame 0: red-key (背景色R) 115 -> "),
              std::string::npos)
        << counted.err;

    const HostRun shown = run_host_on_terminal(
        filter_run_args({clip("plain_%d.ppm"), "null:", "--pick", "0,0", "--trace", "-"}),
        out_.path(), true);
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    const size_t pick = shown.err.find("frame:[0]  x:0  y:0  => (");
    ASSERT_NE(pick, std::string::npos) << shown.err;
    // The pick's line is cut at the terminal's '\r'. If there is none, substr keeps the rest of
    // the output.
    const std::string line = shown.err.substr(pick, shown.err.find('\r', pick) - pick);
    EXPECT_EQ(line.find("0x"), std::string::npos) << line;
    EXPECT_NE(line.find(")  #"), std::string::npos) << line;
    // The line must end exactly as many characters after ")  #" as ")  #123456" has, so six
    // characters follow the #.
    EXPECT_EQ(line.size() - line.find(")  #"), std::string(")  #123456").size()) << line;
}

} // namespace
