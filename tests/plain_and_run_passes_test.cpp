// The engine's two region passes against each other: the plain pass and the pass over row runs key
// the same frames with the same settings to the same images, trace bytes and service calls. The
// frames are the awkward ones for the run pass: regions along every border, regions that join late,
// runs across a word of match bits, rows that repeat the row above, rows cut into many runs, and
// frames narrower than their rows or shorter than their images.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keying/engine_state.h"
#include "keying/frame_keying.h"
#include "keying/working_storage.h"
#include "tests/support/engine_driver.h"

namespace {

// Pixels of exactly this colour are background in every frame that is not noisy. kObject differs
// from it by 55 or more on every channel, so object pixels never pass as background.
const PIXEL kBackground = rgb(115, 115, 115); // the default background colour
const PIXEL kObject = rgb(200, 60, 30);

// Whether pixel (x, y) of a w x h frame is of background colour.
using Shape = std::function<bool(int x, int y, int w, int h)>;

// One test frame: a label for failure messages, the frame and image sizes, and the predicate that
// draw_frame asks, pixel by pixel, whether to draw background or object.
struct AwkwardFrame {
    const char *what;
    FrameGeometry geometry;
    Shape background;
};

// True for the outermost row and column on each side; when w or h is 1, every pixel counts as
// border.
bool on_border(int x, int y, int w, int h) {
    return x == 0 || y == 0 || x == w - 1 || y == h - 1;
}

// A fixed sequence of colours near the background colour, some inside the tolerance and some not.
PIXEL near_background(int x, int y) {
    // Mixes x and y into scattered bits that are the same on every run, so both passes are given
    // identical noisy frames.
    const unsigned mixed = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
    const int offset = int((mixed >> 7) % 71) - 35; // -35 .. 35 around a tolerance of 30
    // Green and blue take half and a third of the offset, so they stay within 17 and 11 of 115 and
    // only red can pass the tolerance; offset 34, for example, gives rgb(149, 98, 126).
    return rgb(115 + offset, 115 - offset / 2, 115 + offset / 3);
}

// Built on the first call and shared by reference afterwards. The image sizes exceed the frame
// sizes only in the last two entries, which are the frames narrower or shorter than their images.
const std::vector<AwkwardFrame> &awkward_frames() {
    static const std::vector<AwkwardFrame> frames = {
        {"all background", {10, 7, 10, 7}, [](int, int, int, int) { return true; }},
        {"no background", {33, 8, 33, 8}, [](int, int, int, int) { return false; }},
        {"a ring along every border", {17, 9, 17, 9}, on_border},
        {"everything but the border",
         {17, 9, 17, 9},
         [](int x, int y, int w, int h) { return !on_border(x, y, w, h); }},
        {"a corner of 2 x 2 in each corner",
         {31, 7, 31, 7},
         [](int x, int y, int w, int h) { return (x < 2 || x >= w - 2) && (y < 2 || y >= h - 2); }},
        {"a U whose arms meet in the last row",
         {13, 9, 13, 9},
         [](int x, int y, int w, int h) { return x == 1 || x == w - 2 || y == h - 1; }},
        {"teeth of a comb joined in the last row",
         {65, 8, 65, 8},
         [](int x, int y, int, int h) { return x % 3 == 0 || y == h - 1; }},
        {"a V whose right arm starts first",
         {17, 10, 17, 10},
         [](int x, int y, int w, int) {
             // The right arm (x = 16 - y and 15 - y) begins in row 0, and the left arm (x = y - 1
             // and y - 2) only in row 1. The arms first share a pixel at row 8, column 7, so two
             // regions begun apart merge late.
             return x == y - 2 || x == y - 1 || x == w - 1 - y || x == w - 2 - y;
         }},
        {"runs across the first word of match bits, 63 wide",
         {63, 8, 63, 8},
         [](int x, int y, int, int) { return (x >= 60 && y % 2 == 0) || x == 62; }},
        {"runs across the first word of match bits, 64 wide",
         {64, 8, 64, 8},
         [](int x, int y, int, int) { return (x >= 60 && y % 2 == 0) || x == 63; }},
        {"runs across the first word of match bits, 65 wide",
         {65, 8, 65, 8},
         [](int x, int y, int, int) { return (x >= 60 && y % 2 == 0) || x == 64; }},
        {"a run from column 63 to 64 only",
         {129, 7, 129, 7},
         [](int x, int, int, int) { return x == 63 || x == 64; }},
        {"runs ending at the second word's edges",
         {128, 7, 128, 7},
         [](int x, int y, int, int) { return (x >= 64 - y && x < 64) || x >= 127 - y; }},
        {"runs meeting the row above only at their first or their last column",
         {20, 8, 20, 8},
         [](int x, int y, int, int) {
             // Even rows hold single pixels at columns 4 and 15. The odd-row runs 4..8 and 11..15
             // touch them only at their first column or their last column.
             return y % 2 == 0 ? x == 4 || x == 15 : (x >= 4 && x <= 8) || (x >= 11 && x <= 15);
         }},
        {"long runs meeting the row above only in a middle word, a first or a last word",
         {200, 9, 200, 9},
         [](int x, int y, int, int) {
             // Row 1's run 5..195 touches row 0 only at 90..95, deep inside the run, and 197..
             // touches row 0's 197. Row 2's pixels 61 and 126 touch that long run. Row 3's run
             // 58..120 touches row 2 only at 61, near its start, and 122..127 touches it only at
             // 126.
             switch (y % 4) {
             case 0:
                 return (x >= 90 && x <= 95) || x == 197;
             case 1:
                 return (x >= 5 && x <= 195) || x >= 197;
             case 2:
                 return x == 61 || x == 126;
             default:
                 return (x >= 58 && x <= 120) || (x >= 122 && x <= 127);
             }
         }},
        {"a checkerboard", {129, 9, 129, 9}, [](int x, int y, int, int) { return (x + y) % 2; }},
        {"one-pixel stripes", {64, 10, 64, 10}, [](int x, int, int, int) { return x % 2 == 0; }},
        {"rows repeated in threes, first and last rows too",
         {33, 11, 33, 11},
         [](int x, int y, int, int) { return (x * 7 + (y / 3) * 5) % 4 != 0; }},
        {"every row the same", {40, 9, 40, 9}, [](int x, int, int, int) { return x % 5 < 3; }},
        {"rows beyond the width and the height",
         {17, 8, 40, 12},
         [](int x, int y, int, int) { return (x / 4 + y / 3) % 2 == 0; }},
        {"one row in rows wider than the frame",
         {70, 7, 75, 7},
         [](int x, int y, int, int) { return y == 3 && x % 9 != 0; }},
    };
    return frames;
}

// Lays pixels out row by row, w to a row, with no padding up to max_w. Object pixels are always
// kObject. Background pixels become near_background only when noisy, so noise turns some of them
// into object pixels.
std::vector<PIXEL> draw_frame(const AwkwardFrame &frame, bool noisy) {
    const FrameGeometry &g = frame.geometry;
    std::vector<PIXEL> pixels;
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x)
            pixels.push_back(!frame.background(x, y, g.w, g.h) ? kObject
                             : noisy                           ? near_background(x, y)
                                                               : kBackground);
    return pixels;
}

struct SettingsCase {
    const char *what;
    Settings settings;
};

// Each case starts from a default Settings and changes only the named entries. A threshold of
// 10240 exceeds the largest frame here (200 x 9 = 1800 pixels), so no region can reach it.
std::vector<SettingsCase> settings_cases() {
    std::vector<SettingsCase> cases(7);
    cases[0].what = "defaults";
    cases[1].what = "threshold 0";
    cases[1].settings.track[TRACK_RANGE_THRESHOLD] = 0;
    cases[2].what = "threshold 4";
    cases[2].settings.track[TRACK_RANGE_THRESHOLD] = 4;
    cases[3].what = "threshold beyond every region";
    cases[3].settings.track[TRACK_RANGE_THRESHOLD] = 10240;
    cases[4].what = "negative threshold";
    cases[4].settings.track[TRACK_RANGE_THRESHOLD] = -5;
    cases[5].what = "mask";
    cases[5].settings.check[CHECK_BINARY_DISPLAY] = 1;
    cases[6].what = "inverted mask, threshold 2";
    // Sets both check entries to 1 at once.
    cases[6].settings.check = {1, 1};
    cases[6].settings.track[TRACK_RANGE_THRESHOLD] = 2;
    return cases;
}

// The engine state both passes key with, one after the other, as the module's one does.
ENGINE_STATE engine;

// The two procs capture nothing and reach the file-scope engine instead. Both passes therefore key
// with, and keep their storage in, the same state.
FrameResult key_by(KEYING_PASS pass, const FrameGeometry &g, const std::vector<PIXEL> &frame,
                   const Settings &settings) {
    const FILTER_PROC_FUNC plain = [](FILTER *fp, FILTER_PROC_INFO *fpip) {
        return key_frame_by(&engine, fp, fpip, KEYING_PASS_PLAIN);
    };
    const FILTER_PROC_FUNC runs = [](FILTER *fp, FILTER_PROC_INFO *fpip) {
        return key_frame_by(&engine, fp, fpip, KEYING_PASS_RUNS);
    };
    return key_frame(pass == KEYING_PASS_RUNS ? runs : plain, g, frame, settings);
}

void expect_same_calls(const std::vector<ServiceCall> &plain, const std::vector<ServiceCall> &runs,
                       const std::string &what) {
    // ASSERT_EQ returns from this helper on a size mismatch, so the loop never indexes past the
    // shorter list. Only the four fields compared below have to agree.
    ASSERT_EQ(plain.size(), runs.size()) << what;
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(plain[i].service, runs[i].service) << what << ", call " << i;
        EXPECT_EQ(plain[i].image, runs[i].image) << what << ", call " << i;
        EXPECT_EQ(plain[i].yc_index, runs[i].yc_index) << what << ", call " << i;
        EXPECT_EQ(plain[i].count, runs[i].count) << what << ", call " << i;
    }
}

// Each frame is keyed clean and noisy under all seven settings, the plain pass first and then the
// run pass on the same engine state. The run pass is thus always keyed right after a plain pass.
TEST(PlainAndRunPasses, KeyAwkwardFramesAlike) {
    for (const AwkwardFrame &frame : awkward_frames())
        for (bool noisy : {false, true})
            for (const SettingsCase &s : settings_cases()) {
                const std::string what =
                    std::string(frame.what) + (noisy ? ", noisy" : "") + ", " + s.what;
                const std::vector<PIXEL> pixels = draw_frame(frame, noisy);
                const FrameResult plain =
                    key_by(KEYING_PASS_PLAIN, frame.geometry, pixels, s.settings);
                const FrameResult runs =
                    key_by(KEYING_PASS_RUNS, frame.geometry, pixels, s.settings);
                ASSERT_TRUE(plain.returned) << what;
                ASSERT_TRUE(runs.returned) << what << ": the run pass's tables must fit this frame";
                // Only the run pass's exchange is required here; the plain pass's exchange is not
                // checked.
                EXPECT_TRUE(runs.exchanged) << what;
                EXPECT_EQ(plain.trace, runs.trace) << what;
                EXPECT_TRUE(plain.pixels == runs.pixels) << what;
                // edit and temp are compared whole, padding included, so a write outside the frame
                // by either pass shows up here.
                EXPECT_TRUE(plain.edit == runs.edit) << what << ": the images outside the frame";
                EXPECT_TRUE(plain.temp == runs.temp) << what << ": the images outside the frame";
                expect_same_calls(plain.calls, runs.calls, what);
            }
    // Releases whatever both passes left in the shared state once every case has run.
    release_working_storage(&engine);
}

// A frame too small for the run pass's tables is the plain pass's alone: the run pass refuses it
// with nothing touched.
TEST(PlainAndRunPasses, RunPassRefusesFramesItsTablesDoNotFit) {
    // A 1 x 9 frame, a 2 x 17 frame in a 3-wide image, and a 9 x 9 frame: each must be keyed by
    // the plain pass and refused by the run pass, which must make no service calls and write no
    // trace.
    for (const FrameGeometry &g :
         {FrameGeometry{1, 9, 1, 9}, FrameGeometry{2, 17, 3, 17}, FrameGeometry{9, 9, 9, 9}}) {
        const std::string what = std::to_string(g.w) + "x" + std::to_string(g.h);
        // Sized w * h because frames are passed without row padding, even when max_w exceeds w.
        const std::vector<PIXEL> pixels(size_t(g.w) * size_t(g.h), kBackground);
        const FrameResult plain = key_by(KEYING_PASS_PLAIN, g, pixels, Settings());
        const FrameResult runs = key_by(KEYING_PASS_RUNS, g, pixels, Settings());
        EXPECT_TRUE(plain.returned) << what;
        EXPECT_FALSE(runs.returned) << what;
        EXPECT_FALSE(runs.exchanged) << what;
        EXPECT_TRUE(runs.calls.empty()) << what;
        EXPECT_EQ(runs.trace, "") << what;
    }
    release_working_storage(&engine);
}

} // namespace
