// The area pick: the statistics of an area's colours (nearest-rank median and 2nd and 98th
// percentiles per channel), and the host setting the background colour and widths from a box of
// the frame the filter processed last, against the pixel a double-click reads.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/base/area_statistics.h"
#include "host/base/host_error.h"
#include "host/editor/area_pick.h"
#include "host/editor/filter_host.h"
#include "interface/settings_table.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

// `count` copies of each colour, in order.
struct ColourRun {
    Rgb colour;
    int count;
};

// Packs the runs into three bytes per pixel, red first, so the tests hand them to add with red at
// offset 0 and blue at 2.
std::vector<uint8_t> pixels_of(const std::vector<ColourRun> &runs) {
    std::vector<uint8_t> bytes;
    for (const ColourRun &run : runs)
        for (int i = 0; i < run.count; ++i)
            bytes.insert(bytes.end(), run.colour.begin(), run.colour.end());
    return bytes;
}

// Green values 0 to 99, one pixel each; red and blue fixed.
std::vector<ColourRun> green_ramp() {
    std::vector<ColourRun> runs;
    // With 100 pixels the nearest ranks are 2, 50 and 98, so green values 0 to 99 give low 1,
    // median 49 and high 97, and a tolerance of 48 on either side.
    for (int g = 0; g < 100; ++g)
        runs.push_back({{7, uint8_t(g), 200}, 1});
    return runs;
}

TEST(AreaStatistics, MedianAndPercentilesByNearestRankPerChannel) {
    // The tolerance is the wider side of the median: max(median - low, high - median). For
    // example, red 12, 10, 40 gives max(2, 28) = 28.
    struct Expected {
        int median, low, high, tolerance;
    };
    struct Case {
        const char *what;
        std::vector<ColourRun> pixels;
        std::array<Expected, 3> rgb;
    };
    // A worked rank, for the even count of 2: median rank (2 + 1) / 2 = 1 gives 10, low rank
    // ceil(2 * 2 / 100) = 1 gives 10, high rank ceil(98 * 2 / 100) = 2 gives 20. In the noisy case
    // of 1000, green ranks 20, 500 and 980 land on 160, 174 and 180, and the one stray pixel at
    // rank 1000 is never reached.
    const std::vector<Case> cases = {
        {"uniform: every statistic is the one colour, tolerance 0",
         {{{0, 174, 63}, 400}},
         {{{0, 0, 0, 0}, {174, 174, 174, 0}, {63, 63, 63, 0}}}},
        {"one pixel: its colour, tolerance 0",
         {{{29, 160, 105}, 1}},
         {{{29, 29, 29, 0}, {160, 160, 160, 0}, {105, 105, 105, 0}}}},
        {"a ramp of 100: ranks 2, 50 and 98",
         green_ramp(),
         {{{7, 7, 7, 0}, {49, 1, 97, 48}, {200, 200, 200, 0}}}},
        {"even count: the lower middle value is the median",
         {{{10, 10, 10}, 1}, {{20, 20, 20}, 1}},
         {{{10, 10, 20, 10}, {10, 10, 20, 10}, {10, 10, 20, 10}}}},
        {"one stray pixel each side in 100 (1%) is left out",
         {{{0, 0, 0}, 1}, {{100, 150, 50}, 98}, {{255, 255, 255}, 1}},
         {{{100, 100, 100, 0}, {150, 150, 150, 0}, {50, 50, 50, 0}}}},
        {"three low pixels in 100 (3%) are covered",
         {{{0, 0, 0}, 3}, {{100, 150, 50}, 97}},
         {{{100, 0, 100, 100}, {150, 0, 150, 150}, {50, 0, 50, 50}}}},
        {"tolerance is the wider side; channels are apart",
         {{{10, 200, 30}, 10}, {{12, 190, 30}, 80}, {{40, 191, 90}, 10}},
         {{{12, 10, 40, 28}, {190, 190, 200, 10}, {30, 30, 90, 60}}}},
        {"a noisy backdrop of 1000: the median and the 2% either side",
         {{{0, 160, 50}, 20},
          {{0, 168, 58}, 200},
          {{0, 174, 63}, 560},
          {{3, 180, 68}, 200},
          {{9, 188, 76}, 19},
          {{255, 0, 255}, 1}},
         {{{0, 0, 3, 3}, {174, 160, 180, 14}, {63, 50, 68, 13}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = pixels_of(c.pixels);
        ChannelHistograms histograms;
        // The pixel count is bytes / 3, and the last two arguments are the byte offsets of red and
        // blue within a pixel.
        histograms.add(bytes.data(), bytes.size() / 3, 0, 2);
        const std::array<ChannelSpread, 3> spread = spread_of(histograms);
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE("channel " + std::to_string(k));
            EXPECT_EQ(spread[k].median, c.rgb[k].median);
            EXPECT_EQ(spread[k].low, c.rgb[k].low);
            EXPECT_EQ(spread[k].high, c.rgb[k].high);
            EXPECT_EQ(spread[k].tolerance(), c.rgb[k].tolerance);
        }
    }
}

// The same eleven pixels are given once whole in RGB order, and once in BGR order with the offsets
// swapped and split into two calls. Both must leave identical counts and pixel totals.
TEST(AreaStatistics, PixelsInTheEditorsOrderAndInPiecesCountAsOne) {
    const std::vector<uint8_t> rgb = pixels_of({{{1, 2, 3}, 5}, {{9, 8, 7}, 6}});
    std::vector<uint8_t> bgr = rgb;
    for (size_t i = 0; i < bgr.size(); i += 3)
        std::swap(bgr[i], bgr[i + 2]);
    ChannelHistograms whole, pieces;
    whole.add(rgb.data(), 11, 0, 2);
    pieces.add(bgr.data(), 4, 2, 0);
    // 12 bytes is four pixels, so the second piece starts at pixel 4 and the two pieces cover all
    // eleven without overlap.
    pieces.add(bgr.data() + 12, 7, 2, 0);
    EXPECT_EQ(whole.counts, pieces.counts);
    EXPECT_EQ(whole.pixels, pieces.pixels);
}

// Empty histograms have no rank to reach, and every statistic comes out as 0.
TEST(AreaStatistics, NoPixelsGiveZeros) {
    const std::array<ChannelSpread, 3> spread = spread_of(ChannelHistograms{});
    for (const ChannelSpread &s : spread)
        EXPECT_EQ((std::array<int, 3>{s.median, s.low, s.high}), (std::array<int, 3>{0, 0, 0}));
}

// A filter with this project's settings that keeps frames as they are and, on a double-click,
// sets the background colour from the cache, as the module does.
BOOL keeping_proc(FILTER *, FILTER_PROC_INFO *) {
    return TRUE;
}

// Only a double-click is handled: x sits in the low 16 bits of lparam and y in the bits above. The
// pixel index uses 8, the cache width requested just before, as the row stride. The cache pixel is
// turned back into RGB by yc2rgb before it sets the three background tracks.
BOOL picking_wndproc(HWND, UINT message, WPARAM, LPARAM lparam, void *editp, FILTER *fp) {
    if (message != WM_FILTER_MAIN_MOUSE_DBLCLK) return FALSE;
    const int x = int(lparam & 0xffff), y = int(lparam >> 16);
    int w = 0, h = 0;
    fp->exfunc->set_ycp_filtering_cache_size(fp, 8, 5, 1, 0); // the frames here are 7 x 5
    const PIXEL_YC *image =
        fp->exfunc->get_ycp_filtering_cache_ex(fp, editp, fp->exfunc->get_frame(editp), &w, &h);
    if (!image) return FALSE;
    PIXEL p;
    fp->exfunc->yc2rgb(&p, image + ptrdiff_t(y) * 8 + x, 1);
    fp->track[TRACK_BG_R] = p.r;
    fp->track[TRACK_BG_G] = p.g;
    fp->track[TRACK_BG_B] = p.b;
    return TRUE;
}

// These arrays have static storage, so the pointers the table keeps to them stay valid for every
// FilterHost built from it.
constexpr auto names = settings_column(track_rows, &TRACK_ROW::name);
constexpr auto defaults = settings_column(track_rows, &TRACK_ROW::default_value);
constexpr auto minima = settings_column(track_rows, &TRACK_ROW::minimum);
constexpr auto maxima = settings_column(track_rows, &TRACK_ROW::maximum);

FILTER_DLL settings_table_filter() {
    FILTER_DLL table{};
    // This flag lets the host pass main-window messages, the double-click among them, to
    // func_WndProc.
    table.flag = FILTER_FLAG_MAIN_MESSAGE;
    table.name = "Keeper";
    table.track_n = kTrackCount;
    table.track_name = names.data();
    table.track_default = defaults.data();
    table.track_s = minima.data();
    table.track_e = maxima.data();
    table.func_proc = keeping_proc;
    table.func_WndProc = picking_wndproc;
    return table;
}

// 7 x 5: every pixel a colour of its own.
RgbFrame distinct_frame() {
    // Pixel i is (7i, 250 - 3i, i * i truncated to a byte). Red and green differ for every i below
    // 35; for example, i = 16 gives (112, 202, 0).
    RgbFrame frame;
    frame.w = 7;
    frame.h = 5;
    for (int i = 0; i < 35; ++i)
        frame.rgb.insert(frame.rgb.end(), {uint8_t(7 * i), uint8_t(250 - 3 * i), uint8_t(i * i)});
    return frame;
}

// The background colour first, then the three widths, so one comparison covers everything a pick
// may set.
std::array<int, 6> key_tracks(const FilterHost &host) {
    return {host.track(TRACK_BG_R),   host.track(TRACK_BG_G),   host.track(TRACK_BG_B),
            host.track(TRACK_DIFF_R), host.track(TRACK_DIFF_G), host.track(TRACK_DIFF_B)};
}

// A 1 x 1 box has its median and both percentiles equal to its one pixel, so the widths must be 0.
// The colour must equal what picking_wndproc reads for that pixel. Both hosts process the same
// frame before each corner or middle position is tried.
TEST(AreaPick, OnePixelSetsTheColourADoubleClickPicksWithWidthsOfZero) {
    const FILTER_DLL table = settings_table_filter();
    FilterHost clicked(&table), boxed(&table);
    const RgbFrame frame = distinct_frame();
    for (const auto &[x, y] : std::vector<std::pair<int, int>>{{0, 0}, {6, 4}, {3, 2}, {6, 0}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        clicked.process(frame, 3);
        boxed.process(frame, 3);
        ASSERT_TRUE(clicked.pick(x, y));
        ASSERT_TRUE(pick_area(boxed, {x, y, 1, 1}));
        const std::array<int, 6> tracks = key_tracks(boxed);
        EXPECT_EQ(tracks[0], clicked.track(TRACK_BG_R));
        EXPECT_EQ(tracks[1], clicked.track(TRACK_BG_G));
        EXPECT_EQ(tracks[2], clicked.track(TRACK_BG_B));
        EXPECT_EQ((std::array<int, 3>{tracks[3], tracks[4], tracks[5]}),
                  (std::array<int, 3>{0, 0, 0}));
    }
}

// The 2 x 1 frame processed first must not be read: the box lies outside it and has to come from
// the later 7 x 5 frame.
TEST(AreaPick, ABoxReadsItsOwnPixelsOfTheLastFrame) {
    const FILTER_DLL table = settings_table_filter();
    FilterHost host(&table);
    RgbFrame earlier;
    earlier.w = 2;
    earlier.h = 1;
    earlier.rgb = {1, 1, 1, 2, 2, 2};
    host.process(earlier, 0);
    host.process(distinct_frame(), 1);
    // Column 2, rows 1 to 3: pixels 9, 16 and 23, (63, 223, 81), (112, 202, 0), (161, 181, 17).
    ASSERT_TRUE(pick_area(host, {2, 1, 1, 3}));
    // With three pixels the ranks are 1, 2 and 3. The medians are 112, 202 and 17. The widths are
    // max(49, 49) = 49, max(21, 21) = 21 and max(17, 64) = 64, since blue runs 0, 17, 81.
    EXPECT_EQ(key_tracks(host), (std::array<int, 6>{112, 202, 17, 49, 21, 64}));
}

TEST(AreaPick, RefusesBoxesOffTheFrameOrEmptyAndFiltersWithoutTheSettings) {
    const FILTER_DLL table = settings_table_filter();
    FilterHost host(&table);
    host.process(distinct_frame(), 0);
    const std::array<int, 6> before = key_tracks(host);
    struct Case {
        PickBox box;
        const char *message;
    };
    // Each refusal must throw HostError with the usage exit code and leave every track as it was.
    // This includes a width of 2147483647, which must be refused as off the frame.
    for (const Case &c : std::vector<Case>{
             {{0, 0, 0, 3}, "area 0,0,0,3 is empty: it needs a width and a height"},
             {{2, 2, 3, -1}, "area 2,2,3,-1 is empty"},
             {{5, 0, 3, 1}, "area 5,0,3,1 is not inside the frame (7x5)"},
             {{0, 4, 1, 2}, "area 0,4,1,2 is not inside the frame (7x5)"},
             {{-1, 0, 2, 2}, "area -1,0,2,2 is not inside the frame (7x5)"},
             {{7, 0, 1, 1}, "is not inside the frame"},
             {{1, 1, 2147483647, 1}, "is not inside the frame"},
         }) {
        SCOPED_TRACE(box_text(c.box));
        try {
            pick_area(host, c.box);
            // Reaching this line means pick_area returned instead of throwing.
            ADD_FAILURE() << "taken";
        } catch (const HostError &error) {
            EXPECT_EQ(error.exit_code(), EXIT_USAGE);
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_EQ(key_tracks(host), before);
    }

    FILTER_DLL other = settings_table_filter();
    // With only three tracks the filter has no width settings, and the pick must throw rather than
    // set the colour alone.
    other.track_n = 3; // no widths
    FilterHost without(&other);
    without.process(distinct_frame(), 0);
    EXPECT_THROW(pick_area(without, {0, 0, 1, 1}), HostError);
}

// With no kept frame, pick_area returns false instead of throwing, and the tracks stay at their
// defaults. This holds both before any frame is processed and after keeping inputs is switched
// off.
TEST(AreaPick, NothingKeptNothingChanged) {
    const FILTER_DLL table = settings_table_filter();
    FilterHost host(&table);
    const std::array<int, 6> before = key_tracks(host);
    EXPECT_FALSE(pick_area(host, {0, 0, 1, 1})) << "no frame processed yet";
    host.keep_inputs_for_picks(false);
    host.process(distinct_frame(), 0);
    EXPECT_FALSE(pick_area(host, {0, 0, 1, 1})) << "inputs not kept";
    EXPECT_EQ(key_tracks(host), before);
}

} // namespace
