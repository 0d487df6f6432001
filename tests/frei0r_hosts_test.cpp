// The frei0r filter in the hosts that users run it in, from Debian's packages: FFmpeg's frei0r
// filter against the stand-in editor running the module with the same settings, the alpha of
// transparent output through the formats that carry it, MLT on one thread and on four, and
// GStreamer's wrapper element.
//
// The stand-in editor passes frames through the editor's YC conversions, which give every 8-bit
// RGB colour back exactly (yc_convert_test.cpp checks all of them), so on RGB input its frames are
// the engine's frames and FFmpeg's must equal them byte for byte.
//
// FFmpeg 5.1 hands frei0r filters frames whose rows are padded to 64 bytes, which frei0r cannot
// express: at widths that are not a multiple of 16 any frei0r filter keys garbage there. Its clips
// are 96 wide, or padded to a multiple of 16 and cropped after the filter, as the README tells
// users; MLT and GStreamer are run at a width of 90 too, where they need no such help.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host_process.h"
#include "tests/support/pixel_frames.h"
#include "tests/support/test_scene.h"

namespace {

constexpr int kH = 40, kFrames = 4;
constexpr int kAlignedW = 96, kOddW = 90;

// Key 115, 115, 115 (the default), tolerances 20, 30, 25, replacement 0, 128, 255, regions of
// at least 12 pixels, in the module's track values and in frei0r's values for FFmpeg.
const std::vector<std::string> track_args{"--track", "3=20",    "--track", "4=30",    "--track",
                                          "5=25",    "--track", "6=0",     "--track", "7=128",
                                          "--track", "8=255",   "--track", "9=12"};
std::string ffmpeg_params(const std::string &output) {
    return "#737373|" + std::to_string(20 / 255.0) + "|" + std::to_string(30 / 255.0) + "|" +
           std::to_string(25 / 255.0) + "|#0080ff|" + std::to_string(12 / 10240.0) + "|" + output;
}

std::string numbered(const char *pattern, int k) {
    char name[64];
    std::snprintf(name, sizeof name, pattern, k);
    return name;
}

// A clip whose objects hide a speck of key colour, on a background flat on the left and noisy
// on the right: regions above and below the minimum, with edges on the tolerance bounds.
std::vector<PIXEL> frame(int k, int w) {
    return scene_frame(k, w, kH);
}

// The sanitized build's plug-in needs the sanitizers' runtime loaded first in the host process.
ChildSetup with_plugin(const std::string &folder) {
    ChildSetup setup;
    setup.env.push_back("FREI0R_PATH=" ORMELT_FREI0R_DIR);
    setup.env.push_back("GST_REGISTRY=" + folder + "/gst-registry.bin");
#ifdef ORMELT_SANITIZER_PRELOAD
    setup.env.push_back("LD_PRELOAD=" ORMELT_SANITIZER_PRELOAD);
    // The hosts' own leaks at exit are theirs; errors in the plug-in still stop the run.
    setup.env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
#endif
    return setup;
}

class Frei0rHosts : public testing::Test {
  protected:
    // Numbered PNG images of the clip at both widths, opaque and with alpha, and a lossless video
    // of each for MLT. Made once.
    static void SetUpTestSuite() {
        inputs_ = std::make_unique<ScratchFolder>();
        for (int w : {kAlignedW, kOddW}) {
            const std::string stem = "in" + std::to_string(w);
            for (int k = 0; k < kFrames; ++k)
                write_ppm(inputs_->path(numbered((stem + "_%03d.ppm").c_str(), k)), w, kH,
                          frame(k, w));
            run_tool("ffmpeg", {"-i", stem + "_%03d.ppm", "-start_number", "0", stem + "_%03d.png"},
                     inputs_->path());
            run_tool("ffmpeg",
                     {"-framerate", "25", "-i", stem + "_%03d.ppm", "-c:v", "ffv1", "-pix_fmt",
                      "bgr0", stem + ".mkv"},
                     inputs_->path());
        }
        // Alpha on every pixel, kept ones included, from a pattern of its own.
        run_tool("ffmpeg",
                 {"-i", "in96_%03d.ppm", "-vf",
                  "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*7+Y*13,256)'",
                  "-start_number", "0", "alpha_%03d.png"},
                 inputs_->path());
    }
    static void TearDownTestSuite() {
        inputs_.reset();
    }
    static std::string input(const std::string &name) {
        return inputs_->path(name);
    }

    void run_host_program(const std::string &program, const std::vector<std::string> &args) {
        std::vector<std::string> all = args;
        if (program == "ffmpeg") all.insert(all.begin(), {"-v", "error", "-nostdin", "-y"});
        if (program == "gst-launch-1.0") all.insert(all.begin(), "-q");
        const HostRun run = run_program(program, all, out_.path(), with_plugin(out_.path()));
        EXPECT_EQ(run.exit_code, 0) << program << ": " << run.err;
    }
    Clip frames(const std::string &name, int w) {
        return decode_with_ffmpeg(name, w, kH, out_.path());
    }
    // The alpha plane of every frame, in one string.
    std::string alpha(const std::string &name, bool vp9) {
        std::vector<std::string> args;
        if (vp9) args = {"-c:v", "libvpx-vp9"}; // FFmpeg's own VP9 decoder drops alpha
        args.insert(args.end(), {"-i", name, "-vf", "alphaextract", "-f", "rawvideo", "-pix_fmt",
                                 "gray", "alpha.gray"});
        run_tool("ffmpeg", args, out_.path());
        return read_file(out_.path("alpha.gray"));
    }
    // Colours and alpha of numbered RGBA images.
    struct Keyed {
        Clip colours;
        std::string alpha;
        bool operator==(const Keyed &other) const {
            return colours.frames.size() == size_t(kFrames) &&
                   colours.frames == other.colours.frames &&
                   alpha.size() == size_t(kFrames) * size_t(colours.w) * kH && alpha == other.alpha;
        }
    };
    Keyed keyed(const std::string &pattern, int w) {
        return Keyed{frames(pattern, w), alpha(pattern, false)};
    }
    // FFmpeg's frames with the frei0r filter at a width of 96, or 90 padded to 96 and cropped.
    Keyed ffmpeg_frames(int w, const std::string &output) {
        const std::string filter = "frei0r=ormelt:" + ffmpeg_params(output);
        const std::string stem = "in" + std::to_string(w);
        run_host_program("ffmpeg", {"-i", input(stem + "_%03d.png"), "-vf",
                                    w % 16 == 0 ? filter
                                                : "pad=ceil(iw/16)*16:ih," + filter +
                                                      ",crop=" + std::to_string(w) + ":ih:0:0",
                                    "-pix_fmt", "rgba", "ffmpeg_%03d.png"});
        return keyed("ffmpeg_%03d.png", w);
    }

    static std::unique_ptr<ScratchFolder> inputs_;
    ScratchFolder out_;
};

std::unique_ptr<ScratchFolder> Frei0rHosts::inputs_;

bool same_frames(const Clip &a, const Clip &b) {
    return a.frames.size() == size_t(kFrames) && a.frames == b.frames;
}

TEST_F(Frei0rHosts, FfmpegKeysAsTheModuleInTheStandInEditor) {
    const struct {
        const char *output;
        std::vector<std::string> checks;
    } cases[] = {{"paint", {}},
                 {"mask", {"--check", "0=on"}},
                 {"inverted-mask", {"--check", "0=on", "--check", "1=on"}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args{"run",      input("in96_%03d.png"), "host_%03d.png", "-y",
                                      "--module", ORMELT_MODULE_PATH};
        args.insert(args.end(), track_args.begin(), track_args.end());
        args.insert(args.end(), c.checks.begin(), c.checks.end());
        const HostRun run = run_host(args, out_.path());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const Clip expected = frames("host_%03d.png", kAlignedW);
        EXPECT_TRUE(same_frames(ffmpeg_frames(kAlignedW, c.output).colours, expected));
    }
}

struct AlphaFormat {
    const char *name;
    std::vector<std::string> codec;
};
// VP9 lossless, since lossy VP9 alpha is only close.
const AlphaFormat alpha_formats[] = {
    {"transparent_%03d.png", {"-pix_fmt", "rgba"}},
    {"transparent.mkv", {"-c:v", "ffv1", "-pix_fmt", "bgra"}},
    {"transparent.mov", {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"}},
    {"transparent.webm", {"-c:v", "libvpx-vp9", "-lossless", "1", "-pix_fmt", "yuva420p"}},
};

// Keyed pixels get alpha 0 and every other pixel keeps the alpha it came with, in each format
// that carries alpha. FFmpeg's conversion of RGBA into the YUVA formats of ProRes and VP9 moves
// some alpha values by one level with or without the filter, so there the input's alpha is taken
// as the same encoding gives it back.
TEST_F(Frei0rHosts, TransparentOutputHasTheMaskAsAlphaOverTheInputsAlphaInEveryFormat) {
    for (const char *clip : {"in96_%03d.png", "alpha_%03d.png"}) {
        SCOPED_TRACE(clip);
        // The mask: keyed pixels black, every other pixel white.
        run_host_program("ffmpeg",
                         {"-i", input(clip), "-vf", "frei0r=ormelt:" + ffmpeg_params("mask"), "-f",
                          "rawvideo", "-pix_fmt", "gray", "mask.gray"});
        const std::string mask = read_file(out_.path("mask.gray"));
        ASSERT_EQ(mask.size(), size_t(kAlignedW) * kH * kFrames);
        ASSERT_GT(std::count(mask.begin(), mask.end(), '\0'), std::ptrdiff_t(mask.size() / 4))
            << "the clip has keyed regions";
        for (const AlphaFormat &format : alpha_formats) {
            SCOPED_TRACE(format.name);
            const bool vp9 = std::string(format.name).find(".webm") != std::string::npos;
            const std::string reference = std::string("reference") + (format.name + 11);
            std::vector<std::string> args{"-i", input(clip)};
            args.insert(args.end(), format.codec.begin(), format.codec.end());
            args.push_back(reference);
            run_host_program("ffmpeg", args);
            std::string expected = alpha(reference, vp9);
            ASSERT_EQ(expected.size(), mask.size());
            for (size_t i = 0; i < expected.size(); ++i)
                if (mask[i] == 0) expected[i] = 0;

            args = {"-i", input(clip), "-vf", "frei0r=ormelt:" + ffmpeg_params("transparent")};
            args.insert(args.end(), format.codec.begin(), format.codec.end());
            args.push_back(format.name);
            run_host_program("ffmpeg", args);
            const std::string transparent = alpha(format.name, vp9);
            EXPECT_TRUE(transparent == expected);
            if (std::string(clip) == "in96_%03d.png") {
                EXPECT_TRUE(transparent == mask) << "opaque input: alpha is the mask";
            }
        }
    }
    // In the lossless RGBA formats the input's alpha comes through as it was.
    run_tool("ffmpeg",
             {"-i", input("alpha_%03d.png"), "-vf", "alphaextract", "-f", "rawvideo", "-pix_fmt",
              "gray", "input_alpha.gray"},
             out_.path());
    EXPECT_EQ(alpha("reference_%03d.png", false), read_file(out_.path("input_alpha.gray")));
    EXPECT_EQ(alpha("reference.mkv", false), read_file(out_.path("input_alpha.gray")));
}

// In MLT's avformat consumer, mlt_image_format=rgba keeps the alpha that the filter writes.
TEST_F(Frei0rHosts, MeltOnFourThreadsGivesTheFramesOfOneAndOfFfmpeg) {
    for (int w : {kAlignedW, kOddW}) {
        write_file(out_.path("profile"),
                   // MLT 7.12 crashes on a profile without a description.
                   "description=test\nframe_rate_num=25\nframe_rate_den=1\nwidth=" +
                       std::to_string(w) + "\nheight=" + std::to_string(kH) +
                       "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                       "display_aspect_num=" +
                       std::to_string(w) + "\ndisplay_aspect_den=" + std::to_string(kH) +
                       "\ncolorspace=601\n");
        for (const std::string output : {"regions", "transparent"}) {
            const Keyed expected = ffmpeg_frames(w, output);
            for (const char *real_time : {"real_time=-1", "real_time=-4"}) {
                SCOPED_TRACE(std::to_string(w) + " " + output + " " + real_time);
                run_host_program(
                    "melt", {"-silent", "-profile", "profile",
                             "avformat:" + input("in" + std::to_string(w) + ".mkv"), "-filter",
                             "frei0r.ormelt", "0=#737373", "1=" + std::to_string(20 / 255.0),
                             "2=" + std::to_string(30 / 255.0), "3=" + std::to_string(25 / 255.0),
                             "4=#0080ff", "5=" + std::to_string(12 / 10240.0), "6=" + output,
                             "-consumer", "avformat:melt_%03d.png", "vcodec=png", "pix_fmt=rgba",
                             "mlt_image_format=rgba", real_time});
                EXPECT_TRUE(keyed("melt_%03d.png", w) == expected);
            }
        }
    }
}

TEST_F(Frei0rHosts, GstreamerElementGivesTheFramesOfFfmpeg) {
    for (int w : {kAlignedW, kOddW}) {
        for (const std::string output : {"regions", "transparent"}) {
            SCOPED_TRACE(std::to_string(w) + " " + output);
            const Keyed expected = ffmpeg_frames(w, output);
            const std::vector<std::string> pipeline{
                "multifilesrc",
                "location=" + input("in" + std::to_string(w) + "_%03d.png"),
                "caps=image/png,framerate=25/1",
                "!",
                "pngdec",
                "!",
                "videoconvert",
                "!",
                "video/x-raw,format=RGBA",
                "!",
                "frei0r-filter-ormelt",
                "key-colour-r=0.45098039",
                "key-colour-g=0.45098039",
                "key-colour-b=0.45098039",
                "red-tolerance=" + std::to_string(20 / 255.0),
                "green-tolerance=" + std::to_string(30 / 255.0),
                "blue-tolerance=" + std::to_string(25 / 255.0),
                "replacement-colour-r=0",
                "replacement-colour-g=0.50196078",
                "replacement-colour-b=1",
                "minimum-region=" + std::to_string(12 / 10240.0),
                "output=" + output,
                "!",
                "pngenc",
                "!",
                "multifilesink",
                "location=gst_%03d.png"};
            run_host_program("gst-launch-1.0", pipeline);
            EXPECT_TRUE(keyed("gst_%03d.png", w) == expected);
        }
    }
}

} // namespace
