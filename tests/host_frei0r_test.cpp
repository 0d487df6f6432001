// The host running the frei0r plug-in: the FFmpeg and melt command lines the preview shows give
// the host's frames when a shell runs them; transparent output read back has the mask as its
// alpha in every format that holds alpha; the plug-in is chosen when only it can do what is
// asked, the module's settings carried over; an area pick sets its soft key; bad parameters are
// refused.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/editor/frei0r_area_pick.h"
#include "host/editor/frei0r_host.h"
#include "host/preview/frei0r_commands.h"
#include "tests/support/host_run_fixture.h"
#include "tests/support/pixel_frames.h"
#include "tests/support/test_scene.h"

namespace {

constexpr int kH = 40, kFrames = 3;

// The sanitized build's plug-in needs the sanitizers' runtime loaded first in FFmpeg and melt.
ChildSetup with_plugin() {
    ChildSetup setup;
#ifdef ORMELT_SANITIZER_PRELOAD
    setup.env.push_back("LD_PRELOAD=" ORMELT_SANITIZER_PRELOAD);
    setup.env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
#endif
    return setup;
}

class HostFrei0r : public HostRunFixture<HostFrei0r> {
  public:
    // The test scene 96 and 90 pixels wide, as lossless FFV1 that the host, FFmpeg and melt read
    // alike.
    static void make_inputs(const ScratchFolder &inputs) {
        for (int w : {96, 90}) {
            const std::string stem = "in" + std::to_string(w);
            for (int k = 0; k < kFrames; ++k)
                write_ppm(inputs.path(stem + "_00" + std::to_string(k) + ".ppm"), w, kH,
                          scene_frame(k, w, kH));
            run_tool("ffmpeg",
                     {"-framerate", "25", "-i", stem + "_%03d.ppm", "-c:v", "ffv1", "-pix_fmt",
                      "bgr0", stem + ".mkv"},
                     inputs.path());
        }
    }

  protected:
    HostRun run(const std::vector<std::string> &args) {
        std::vector<std::string> all{"run"};
        all.insert(all.end(), args.begin(), args.end());
        return run_host(all, out_.path());
    }
    // Every frame of `name` as RGBA bytes, in one string, decoded by the ffmpeg program.
    std::string rgba(const std::string &name) {
        run_tool("ffmpeg", {"-i", name, "-f", "rawvideo", "-pix_fmt", "rgba", "frames.rgba"},
                 out_.path());
        return read_file(out_.path("frames.rgba"));
    }
    std::string alpha(const std::string &name) {
        std::vector<std::string> args;
        if (name.find(".webm") != std::string::npos)
            args = {"-c:v", "libvpx-vp9"}; // FFmpeg's own VP9 decoder drops alpha
        args.insert(args.end(), {"-i", name, "-vf", "alphaextract", "-f", "rawvideo", "-pix_fmt",
                                 "gray", "alpha.gray"});
        run_tool("ffmpeg", args, out_.path());
        return read_file(out_.path("alpha.gray"));
    }
    std::string grey(const std::string &name) {
        run_tool("ffmpeg", {"-i", name, "-f", "rawvideo", "-pix_fmt", "gray", "grey.gray"},
                 out_.path());
        return read_file(out_.path("grey.gray"));
    }
};

// Values are kept in the forms FFmpeg's frei0r filter takes, whatever form they were given in.
TEST(Frei0rFilterValues, AreKeptInTheFormsFfmpegTakes) {
    const Frei0rPlugin plugin(ORMELT_FREI0R_PATH);
    const struct {
        const char *key, *given, *kept;
    } cases[] = {
        {"key colour", "#28A0DC", "#28a0dc"}, {"Key-Colour", "0/0.5/1", "0/0.5/1"},
        {"key colour", "0/1/0.2", "#00ff33"}, {"minimum_island", "20/10240", "0.001953125"},
        {"red tolerance", "0.5", "0.5"},      {"red tolerance", "1", "1"},
        {"key colour 2 on", "ON", "y"},       {"key colour 4 on", "true", "y"},
        {"output", "regions", "regions"},     {"26", "city-block", "city-block"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.given);
        Frei0rFilter filter(plugin);
        filter.set(c.key, c.given);
        const int index = plugin.parameter_index(c.key);
        EXPECT_EQ(filter.values()[size_t(index)], c.kept);
        EXPECT_TRUE(filter.changed(index));
        filter.set(c.key, plugin.parameters()[size_t(index)].default_value);
        EXPECT_FALSE(filter.changed(index));
    }
}

// Frames come in either channel order, with or without alpha; the plug-in sees the same pixels.
TEST(Frei0rFilterFrames, KeyTheSameInEitherChannelOrderAndCarryTheInputsAlpha) {
    const Frei0rPlugin plugin(ORMELT_FREI0R_PATH);
    Frei0rFilter filter(plugin);
    filter.set("output", "transparent");
    RgbFrame rgb, bgr;
    rgb.w = bgr.w = 90;
    rgb.h = bgr.h = kH;
    bgr.bgr = true;
    for (const PIXEL &p : scene_frame(1, 90, kH)) {
        rgb.rgb.insert(rgb.rgb.end(), {p.r, p.g, p.b});
        bgr.rgb.insert(bgr.rgb.end(), {p.b, p.g, p.r});
    }
    RgbFrame from_rgb, from_bgr;
    filter.update(rgb, from_rgb, true, 0);
    filter.update(bgr, from_bgr, true, 0);
    ASSERT_EQ(from_rgb.alpha.size(), size_t(90) * kH);
    EXPECT_EQ(from_rgb.alpha, from_bgr.alpha);
    EXPECT_TRUE(from_bgr.bgr);
    for (size_t i = 0; i < from_rgb.rgb.size(); i += 3)
        ASSERT_TRUE(from_rgb.rgb[i] == from_bgr.rgb[i + 2] &&
                    from_rgb.rgb[i + 1] == from_bgr.rgb[i + 1] &&
                    from_rgb.rgb[i + 2] == from_bgr.rgb[i])
            << "pixel " << i / 3;
    EXPECT_GT(std::count(from_rgb.alpha.begin(), from_rgb.alpha.end(), 0), 90 * kH / 4);
    // Alpha that came in stays where nothing is keyed; keyed pixels go to 0.
    rgb.alpha.assign(size_t(90) * kH, 77);
    RgbFrame with_alpha;
    filter.update(rgb, with_alpha, true, 0);
    for (size_t i = 0; i < with_alpha.alpha.size(); ++i)
        ASSERT_EQ(int(with_alpha.alpha[i]), from_rgb.alpha[i] == 0 ? 0 : 77) << "pixel " << i;
    // Without alpha asked for, none is given.
    filter.update(rgb, with_alpha, false, 0);
    EXPECT_TRUE(with_alpha.alpha.empty());
}

// The lines are run by sh as a user would paste them, from the folder the names are relative to.
TEST_F(HostFrei0r, FfmpegAndMeltLinesOfThePreviewGiveTheHostsFrames) {
    const Frei0rPlugin plugin(ORMELT_FREI0R_PATH);
    const struct {
        int w;
        std::vector<std::pair<std::string, std::string>> params;
        const char *output;
    } cases[] = {
        {96,
         {{"output", "regions"}, {"minimum island", "6/10240"}, {"red tolerance", "20/255"}},
         "keyed_%03d.png"},
        {96,
         {{"output", "transparent"}, {"feather", "2/100"}, {"minimum region", "12/10240"}},
         "keyed_%03d.png"},
        {96, {{"output", "transparent"}, {"key colour 2 on", "on"}}, "keyed.mkv"},
        // Padded for FFmpeg 5.1 and cropped back: exact with nothing that reaches the edge.
        {90, {{"output", "transparent"}, {"replacement colour", "#0080ff"}}, "keyed_%03d.png"},
        {90, {{"output", "paint"}, {"blue tolerance", "0.1"}}, "keyed.mkv"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " " + c.params[0].second + " " + c.params[1].first +
                     " " + c.output);
        Frei0rFilter filter(plugin);
        std::vector<std::string> args{input("in" + std::to_string(c.w) + ".mkv"), c.output,
                                      "--frei0r", ORMELT_FREI0R_PATH, "-y"};
        for (const auto &[name, value] : c.params) {
            filter.set(name, value);
            args.insert(args.end(), {"--param", name + "=" + value});
        }
        const HostRun host = run(args);
        ASSERT_EQ(host.exit_code, 0) << host.err;
        const std::string expected = rgba(c.output);
        ASSERT_EQ(expected.size(), size_t(c.w) * kH * 4 * kFrames);

        Frei0rCommandRequest request;
        request.input = input("in" + std::to_string(c.w) + ".mkv");
        request.output = std::string("shell_") + c.output;
        request.width = c.w;
        request.transparent = c.params[0].second == "transparent";
        const Frei0rCommandLines lines = frei0r_command_lines(filter, request);
        for (const std::string &line : {lines.ffmpeg, lines.melt}) {
            SCOPED_TRACE(line);
            ASSERT_FALSE(line.empty());
            const HostRun shell =
                run_program("sh", {"-c", line + " </dev/null"}, out_.path(), with_plugin());
            ASSERT_EQ(shell.exit_code, 0) << shell.err;
            EXPECT_TRUE(rgba(request.output) == expected);
            for (const std::string &file : out_.files())
                if (file.rfind("shell_", 0) == 0) std::remove(out_.path(file).c_str());
        }
        EXPECT_EQ(lines.notes.empty(), c.w % 16 == 0);
    }
}

// Names a shell or FFmpeg would read otherwise come through as files: quotes, $, spaces, a
// leading '-', a ':' that FFmpeg would take for a protocol.
TEST_F(HostFrei0r, CommandLinesNameAwkwardFilesAsTheyAre) {
    const Frei0rPlugin plugin(ORMELT_FREI0R_PATH);
    Frei0rFilter filter(plugin);
    filter.set("output", "transparent");
    const std::string awkward_in = "-in 'a' $HOME:1.mkv";
    write_file(out_.path(awkward_in), read_file(input("in96.mkv")));
    for (const char *output : {"-out \"$(touch pwned)\" `x`.mkv", "a:b's.mkv"}) {
        SCOPED_TRACE(output);
        Frei0rCommandRequest request;
        request.input = awkward_in;
        request.output = output;
        request.width = 96;
        request.transparent = true;
        const Frei0rCommandLines lines = frei0r_command_lines(filter, request);
        for (const std::string &line : {lines.ffmpeg, lines.melt}) {
            SCOPED_TRACE(line);
            const HostRun shell =
                run_program("sh", {"-c", line + " </dev/null"}, out_.path(), with_plugin());
            ASSERT_EQ(shell.exit_code, 0) << shell.err;
            EXPECT_EQ(alpha(std::string("file:") + output).size(), size_t(96) * kH * kFrames);
            std::remove(out_.path(output).c_str());
        }
    }
    const std::vector<std::string> files = out_.files();
    EXPECT_EQ(std::count(files.begin(), files.end(), "pwned"), 0);
}

// Keyed pixels have alpha 0 and the rest 255: the mask. Lossless formats give it exactly; VP9's
// alpha is coded with loss, within a few levels.
TEST_F(HostFrei0r, TransparentOutputHasTheMaskAsAlphaInEveryFormatThatHoldsIt) {
    const std::string in = input("in96.mkv");
    const std::vector<std::string> settings{"--param", "minimum region=12/10240", "--param",
                                            "feather=0"};
    std::vector<std::string> args{in, "mask.mkv", "--param", "output=mask"};
    args.insert(args.end(), settings.begin(), settings.end());
    HostRun host = run(args);
    ASSERT_EQ(host.exit_code, 0) << host.err;
    const std::string mask = grey("mask.mkv");
    ASSERT_EQ(mask.size(), size_t(96) * kH * kFrames);
    ASSERT_GT(std::count(mask.begin(), mask.end(), '\0'), std::ptrdiff_t(mask.size() / 4));
    const struct {
        const char *output;
        int tolerance;
    } formats[] = {{"t_%03d.png", 0}, {"t.mkv", 0}, {"t.mov", 0}, {"t.webm", 8}};
    for (const auto &format : formats) {
        SCOPED_TRACE(format.output);
        args = {in, format.output, "--transparent"};
        args.insert(args.end(), settings.begin(), settings.end());
        host = run(args);
        ASSERT_EQ(host.exit_code, 0) << host.err;
        const std::string got = alpha(format.output);
        ASSERT_EQ(got.size(), mask.size());
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::abs(int(uint8_t(got[i])) - int(uint8_t(mask[i]))));
        EXPECT_LE(worst, format.tolerance);
    }
}

// --param or --transparent choose the plug-in, with one line that says so; the module's
// --track settings go with it, so that with them alone it keys as the module does.
TEST_F(HostFrei0r, PluginIsChosenWhenOnlyItCanDoWhatIsAskedWithTheModulesSettings) {
    const std::string in = input("in96.mkv");
    const std::vector<std::string> tracks{"--track", "3=20", "--track", "6=0",
                                          "--track", "9=12", "--check", "0=on"};
    std::vector<std::string> args{in, "module.mkv"};
    args.insert(args.end(), tracks.begin(), tracks.end());
    HostRun host = run(args);
    ASSERT_EQ(host.exit_code, 0) << host.err;
    EXPECT_EQ(host.err.find("frei0r"), std::string::npos);
    args = {in, "frei0r.mkv", "--filter", "frei0r"};
    args.insert(args.end(), tracks.begin(), tracks.end());
    host = run(args);
    ASSERT_EQ(host.exit_code, 0) << host.err;
    EXPECT_TRUE(grey("module.mkv") == grey("frei0r.mkv"));

    for (const std::vector<std::string> &asked :
         {std::vector<std::string>{"--param", "Minimum-Island=20/10240"},
          std::vector<std::string>{"--transparent"}}) {
        args = {in, "auto.png", "--frames", "0", "-y"};
        args.insert(args.end(), asked.begin(), asked.end());
        host = run(args);
        ASSERT_EQ(host.exit_code, 0) << host.err;
        EXPECT_NE(host.err.find("keying with the frei0r plug-in"), std::string::npos) << host.err;
    }
}

// A noisy green backdrop, each channel off by up to 12 either way, with a red object: kAreaFrames
// frames of kAreaW x kAreaH, green_0.ppm on, in `folder`.
constexpr int kAreaW = 64, kAreaH = 32, kAreaFrames = 3;
bool in_red_object(int x, int y) {
    return x >= 40 && x < 56 && y >= 10 && y < 22;
}
void write_green_backdrop(const ScratchFolder &folder) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int f = 0; f < kAreaFrames; ++f) {
        std::vector<PIXEL> pixels;
        for (int y = 0; y < kAreaH; ++y)
            for (int x = 0; x < kAreaW; ++x)
                pixels.push_back(in_red_object(x, y) ? rgb(200, 50 + noise(random), 40)
                                                     : rgb(30 + noise(random), 170 + noise(random),
                                                           70 + noise(random)));
        write_ppm(folder.path("green_" + std::to_string(f) + ".ppm"), kAreaW, kAreaH, pixels);
    }
}

// The whole number a run's report gives for `name`, as in "Inner limit=12/255"; -1 if none.
int reported(const std::string &err, const std::string &name) {
    const size_t at = err.find(name + "=");
    return at == std::string::npos ? -1 : std::atoi(err.c_str() + at + name.size() + 1);
}

// The pick on the plug-in path, seen through a stand-in plug-in that writes its inner and outer
// limits and its distance into each frame's top left pixel: the frame before the picked one keeps
// the plug-in's own values, the picked frame and every later one key with the pick's, which the
// run reports as --param values.
TEST_F(HostFrei0r, AreaPickSetsThePluginsParametersFromThePickedFrameOn) {
    write_green_backdrop(out_);
    const HostRun host = run({"green_%d.ppm", "out_%d.ppm", "--frei0r", SOFT_KEY_STAND_IN_PATH,
                              "--pick-area", "2,2,30,20@1"});
    ASSERT_EQ(host.exit_code, 0) << host.err;
    EXPECT_NE(host.err.find("area pick 2,2,30,20 of frame 1: Key colour=#"), std::string::npos)
        << host.err;
    const int inner = reported(host.err, "Inner limit"), outer = reported(host.err, "Outer limit");
    EXPECT_GT(inner, 0) << "a noisy backdrop: " << host.err;
    EXPECT_EQ(outer, inner + std::max(kPickMargin, inner / 2));
    for (int f = 0; f < kAreaFrames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        int w = 0, h = 0;
        const std::vector<PIXEL> frame =
            read_ppm(out_.path("out_" + std::to_string(f + 1) + ".ppm"), w, h);
        ASSERT_EQ(frame.size(), size_t(kAreaW) * kAreaH);
        EXPECT_EQ(frame[0], f == 0 ? rgb(0, 0, 0) : rgb(inner, outer, 255));
    }
}

// One box dragged over the noisy green backdrop on frame 1 keys the backdrop from that frame on and
// leaves the red object whole; frame 0 keeps the plug-in's defaults (its grey key colour leaves the
// green alone). A plug-in without the soft key's parameters is refused before any work, naming the
// first it lacks.
TEST_F(HostFrei0r, AreaPickKeysTheBackdropWithThePluginsSoftKey) {
    write_green_backdrop(out_);
    const HostRun host = run({"green_%d.ppm", "mask_%d.ppm", "--filter", "frei0r", "--param",
                              "output=mask", "--pick-area", "2,2,30,20@1"});
    const Frei0rPlugin plugin(ORMELT_FREI0R_PATH);
    if (!frei0r_pick_missing(plugin).empty()) {
        EXPECT_EQ(host.exit_code, 2);
        EXPECT_NE(host.err.find("has no parameter '" + frei0r_pick_missing(plugin).front() +
                                "', which an area pick sets"),
                  std::string::npos)
            << host.err;
        EXPECT_EQ(out_.files().size(), size_t(kAreaFrames)) << "only the inputs";
        GTEST_SKIP() << "the plug-in has no soft key yet: the refusal is what it can check";
    }
    ASSERT_EQ(host.exit_code, 0) << host.err;
    for (const char *set :
         {"Distance=chroma", "Inner limit=", "Outer limit=", "Shadow=", "Spill removal="})
        EXPECT_NE(host.err.find(set), std::string::npos) << set << "\n" << host.err;
    for (int f = 0; f < kAreaFrames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        int mw = 0, mh = 0;
        const std::vector<PIXEL> mask =
            read_ppm(out_.path("mask_" + std::to_string(f + 1) + ".ppm"), mw, mh);
        ASSERT_EQ(mask.size(), size_t(kAreaW) * kAreaH);
        int backdrop = 0, keyed = 0, object_kept = 0;
        for (int y = 0; y < kAreaH; ++y)
            for (int x = 0; x < kAreaW; ++x) {
                const int grey = mask[size_t(y * kAreaW + x)].g; // 255 - the key amount
                if (in_red_object(x, y)) {
                    object_kept += grey == 255;
                } else {
                    ++backdrop;
                    keyed += grey < 128;
                }
            }
        EXPECT_EQ(object_kept, 16 * 12);
        if (f == 0)
            EXPECT_EQ(keyed, 0);
        else
            EXPECT_GE(keyed, backdrop * 97 / 100);
    }
}

TEST_F(HostFrei0r, BadParametersAndRequestsTheChosenFilterCannotFollowAreRefused) {
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--param", "no such=1"}, "has no parameter 'no such' (it has: Key colour,"},
        {{"--param", "40=1"}, "has no parameter '40'"},
        {{"--param", "output=see-through"}, "the plug-in does not take 'see-through'"},
        {{"--param", "red tolerance=30"}, "a number from 0 to 1, or a fraction"},
        {{"--param", "red tolerance=1/0"}, "a number from 0 to 1"},
        {{"--param", "red tolerance=nan"}, "a number from 0 to 1"},
        {{"--param", "key colour=#12345"}, "#rrggbb"},
        {{"--param", "key colour=1/0.5"}, "#rrggbb"},
        {{"--param", "key colour 2 on=maybe"}, "on or off"},
        {{"--param", "output"}, "--param wants NAME=VALUE"},
        {{"--filter", "module", "--param", "feather=0.1"}, "--param sets the frei0r plug-in"},
        {{"--filter", "module", "--transparent"}, "--transparent needs the frei0r plug-in"},
        {{"--filter", "gpu"}, "'module' or 'frei0r'"},
        {{"--transparent", "--pick", "1,1"}, "--pick is a double-click for the editor module"},
        {{"--filter", "frei0r", "--pick-area", "90,0,10,10"}, "reaches outside frame 0 (96x40)"},
        {{"--filter", "frei0r", "--pick-area", "0,0,4,4@7"}, "is outside the frames run (0-2)"},
        {{"--frei0r", ORMELT_MODULE_PATH}, "is not a frei0r plug-in: it has no f0r_init"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{input("in96.mkv"), "out.mkv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        const HostRun host = run(args);
        EXPECT_NE(host.exit_code, 0);
        EXPECT_NE(host.err.find(c.message), std::string::npos) << host.err;
        EXPECT_EQ(std::count(host.err.begin(), host.err.end(), '\n'), 1) << host.err;
    }
    // Outputs that hold no alpha, named with the ones that do.
    for (const char *output : {"out.mp4", "out.jpg", "out_%03d.ppm", "out.y4m"}) {
        SCOPED_TRACE(output);
        const HostRun host = run({input("in96.mkv"), output, "--transparent"});
        EXPECT_EQ(host.exit_code, 2);
        EXPECT_NE(host.err.find("with transparency"), std::string::npos) << host.err;
        EXPECT_NE(host.err.find(".png images, .mkv (FFV1), .mov (ProRes 4444) or .webm (VP9)"),
                  std::string::npos)
            << host.err;
        EXPECT_EQ(out_.files(), std::vector<std::string>{});
    }
}

} // namespace
