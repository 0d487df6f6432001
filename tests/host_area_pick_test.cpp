// ormelt-host run --pick-area on a noisy green backdrop: the key it sets covers the backdrop and
// leaves the object; a one-pixel area sets what a double-click there sets; bad boxes are refused
// before any work, with a message naming what is wrong.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host_process.h"
#include "tests/support/host_run_fixture.h"
#include "tests/support/pixel_frames.h"

namespace {

constexpr int kW = 200, kH = 120, kFrames = 4;
// The object: a red block the key must leave alone.
constexpr int kObjectX = 80, kObjectY = 40, kObjectW = 60, kObjectH = 40;

bool in_object(int x, int y) {
    return x >= kObjectX && x < kObjectX + kObjectW && y >= kObjectY && y < kObjectY + kObjectH;
}

class HostAreaPick : public HostRunFixture<HostAreaPick> {
  public:
    // Green around (0, 174, 63), each channel off by up to 20 either way (red held at 0 below),
    // so no single pixel's colour with the default widths of 30 reaches the whole backdrop; and
    // one pixel in 200 of any colour at all, which the pick must not widen its key for.
    static void make_inputs(const ScratchFolder &inputs) {
        std::mt19937 random(26);
        std::uniform_int_distribution<int> noise(-20, 20), any(0, 255), stray(0, 199);
        for (int f = 0; f < kFrames; ++f) {
            std::vector<PIXEL> pixels;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    if (in_object(x, y))
                        pixels.push_back(rgb(200, 40 + noise(random), 40));
                    else if (stray(random) == 0)
                        pixels.push_back(rgb(any(random), any(random), any(random)));
                    else
                        pixels.push_back(rgb(std::max(0, noise(random)), 174 + noise(random),
                                             63 + noise(random)));
                }
            write_ppm(inputs.path("green_" + std::to_string(f) + ".ppm"), kW, kH, pixels);
        }
    }

  protected:
    // Of the backdrop and of the object, the parts keyed in the mask of frame `f` (keyed pixels
    // are black in the mask).
    void keyed_parts(int f, double &backdrop, double &object) {
        int w = 0, h = 0;
        const std::vector<PIXEL> mask =
            read_ppm(out_.path("mask_" + std::to_string(f + 1) + ".ppm"), w, h);
        ASSERT_EQ(w, kW);
        ASSERT_EQ(h, kH);
        int keyed_backdrop = 0, keyed_object = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool keyed = mask[size_t(y * kW + x)] == rgb(0, 0, 0);
                (in_object(x, y) ? keyed_object : keyed_backdrop) += keyed ? 1 : 0;
            }
        backdrop = double(keyed_backdrop) / (kW * kH - kObjectW * kObjectH);
        object = double(keyed_object) / (kObjectW * kObjectH);
    }
};

// The changes a pick's report line names, "背景色R 115 -> 0, ..." and so on.
std::string reported_changes(const std::string &err, const std::string &pick) {
    const size_t at = err.find(pick);
    if (at == std::string::npos) return "(no line for " + pick + " in: " + err + ")";
    const size_t begin = err.find(": ", at) + 2;
    return err.substr(begin, err.find('\n', begin) - begin);
}

TEST_F(HostAreaPick, KeyCoversTheNoisyBackdropFromThePickedFrameOnAndLeavesTheObject) {
    // Once keyed in this process, once in worker processes.
    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const HostRun run = host({input("green_%d.ppm"), "mask_%d.ppm", "--pick-area",
                                  "5,5,70,30@1", "--check", "2値表示=on", "--jobs", jobs, "-y"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.err.find("area pick 5,5,70,30 of frame 1: "), std::string::npos) << run.err;
        for (int f = 0; f < kFrames; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            double backdrop = 0, object = 0;
            keyed_parts(f, backdrop, object);
            if (f == 0) {
                EXPECT_EQ(backdrop, 0.0) << "before the pick, the default colour";
                continue;
            }
            EXPECT_GE(backdrop, 0.99);
            EXPECT_EQ(object, 0.0);
        }
    }
}

TEST_F(HostAreaPick, OnePixelSetsWhatADoubleClickThereSetsAndWidthsOfZero) {
    for (const char *at : {"7,9", "199,119"}) {
        SCOPED_TRACE(at);
        const std::string point(at);
        const HostRun clicked = host({input("green_%d.ppm"), "null:", "--pick", point + "@2"});
        const HostRun boxed =
            host({input("green_%d.ppm"), "null:", "--pick-area", point + ",1,1@2"});
        ASSERT_EQ(clicked.exit_code, 0) << clicked.err;
        ASSERT_EQ(boxed.exit_code, 0) << boxed.err;
        const std::string colour = reported_changes(clicked.err, "pick at " + point + " ");
        const std::string area = reported_changes(boxed.err, "area pick " + point + ",1,1 ");
        EXPECT_EQ(area.substr(0, colour.size() + 2), colour + ", ") << area;
        size_t widths_to_zero = 0;
        for (size_t at = area.find(" 30 -> 0"); at != std::string::npos;
             at = area.find(" 30 -> 0", at + 1))
            ++widths_to_zero;
        EXPECT_EQ(widths_to_zero, 3u) << area;
    }
}

TEST_F(HostAreaPick, BadAreasAreRefusedBeforeAnyWork) {
    struct Case {
        std::vector<std::string> options;
        const char *message;
    };
    for (const Case &c : std::vector<Case>{
             {{"--pick-area", "-4,0,5,5"}, "--pick-area -4,0,5,5: the box's corner is outside"},
             {{"--pick-area", "0,0,0,5"}, "--pick-area 0,0,0,5: the box is empty"},
             {{"--pick-area", "150,100,60,40"},
              "area pick 150,100,60,40 reaches outside frame 0 (200x120)"},
             {{"--pick-area", "0,0,200,121@3"},
              "area pick 0,0,200,121 reaches outside frame 3 (200x120)"},
             {{"--pick-area", "0,0,5,5@4"}, "area pick at frame 4 is outside the frames run (0-3)"},
             {{"--pick-area", "0,0,5,5@1", "--frames", "2-3"},
              "area pick at frame 1 is outside the frames run (2-3)"},
             {{"--pick-area", "1,2,3"}, "--pick-area wants X,Y,W,H or X,Y,W,H@FRAME"},
             {{"--pick-area", "1,2,3,4@x"}, "'x' is not a whole number"},
             {{"--pick-area", "0,0,1,1", "--module", STAND_IN_MODULE_PATH},
              "has no background colour and colour difference track bars"},
         }) {
        std::vector<std::string> args = {input("green_%d.ppm"), "mask_%d.ppm"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options[1]);
        const HostRun run = host(args);
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(out_.files().empty()) << "nothing written";
    }
}

} // namespace
