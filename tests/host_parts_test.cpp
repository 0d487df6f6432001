// The stand-in editor's parts, in-process: names and patterns, the Shift-JIS texts, the command
// line, and the editor's side of func_proc and of the input cache.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/base/host_error.h"
#include "host/base/large_pages.h"
#include "host/cli/run_options.h"
#include "host/editor/filter_host.h"
#include "host/editor/text_encoding.h"
#include "host/editor/trace_text.h"
#include "host/editor/yc_convert.h"
#include "host/media/decoder_threads.h"
#include "host/media/media.h"
#ifndef _WIN32
#include "host/run/key_in_workers.h"
#endif
#include "interface/settings_table.h"

namespace {

// Each case gives a pattern, whether is_numbered_pattern should find one integer field in it, and
// what expand_pattern makes of a number. A width such as %04d pads but never cuts, so 123456 keeps
// all six digits. A field inside a directory part still counts. A lone % and a width without a
// leading zero ("%3d") are not numbered, so expand_pattern returns those names unchanged.
TEST(NumberedPattern, ExpandsLikeFfmpegNames) {
    struct Case {
        const char *pattern;
        bool numbered;
        int number;
        const char *expanded;
    };
    for (const Case &c : std::vector<Case>{
             {"out_%04d.png", true, 7, "out_0007.png"},
             {"out_%04d.png", true, 123456, "out_123456.png"},
             {"f%d.ppm", true, 12, "f12.ppm"},
             {"dir%d/f.ppm", true, 3, "dir3/f.ppm"},
             {"plain.png", false, 3, "plain.png"},
             {"100%.png", false, 1, "100%.png"},
             {"odd%3d.png", false, 1, "odd%3d.png"},
         }) {
        // Tags any failing expectation with the pattern, so the failing row shows without a
        // debugger.
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(is_numbered_pattern(c.pattern), c.numbered);
        EXPECT_EQ(expand_pattern(c.pattern, c.number), c.expanded);
    }
    // A width of 40 is honoured in full: 42 has two digits, so 38 zeros come before it to fill 40
    // characters.
    EXPECT_EQ(expand_pattern("w%040d.png", 42), "w" + std::string(38, '0') + "42.png")
        << "as wide as the pattern says";
}

// Each case is code-page bytes and the UTF-8 expected back. ASCII passes through unchanged, and
// empty input gives empty output. A lead byte with nothing after it, or a byte the code page
// lacks, becomes U+FFFD (EF BF BD in UTF-8). Conversion then carries on with the bytes that
// follow, as the trailing "b" shows.
TEST(ShiftJis, TableTextsBecomeUtf8) {
    struct Case {
        std::string shift_jis, utf8;
    };
    for (const Case &c : std::vector<Case>{
             {"Ormelt", "Ormelt"},
             {"\x94\x77\x8C\x69\x90\x46R", "背景色R"},
             {"\x94\xCD\x88\xCD\xE8\x87\x92\x6C", "範囲閾値"},
             {"2\x92\x6C\x95\x5C\x8E\xA6", "2値表示"},
             {"\xB1", "ｱ"},              // half-width katakana: one byte
             {"a\x94", "a\xEF\xBF\xBD"}, // cut off after a lead byte
             {"\xFF"
              "b",
              "\xEF\xBF\xBD"
              "b"}, // no such byte in the code page
             {"", ""},
         }) {
        EXPECT_EQ(shift_jis_to_utf8(c.shift_jis), c.utf8);
    }
}

// Shown to a person, a pick's line names the colour it took instead of an address; every other
// line, and a line that only looks like a pick's, stays as the filter wrote it.
TEST(TraceText, PickLinesNameTheirColourInsteadOfAnAddress) {
    // The first field is what the filter wrote, in the code page. The second is what
    // trace_for_people must show.
    struct Case {
        std::string shift_jis, shown;
    };
    // In a pick line, the trailing pointer, whether hex or "(nil)", gives way to the colour in the
    // parentheses as #rrggbb: (40, 200, 90) becomes #28 c8 5a. The line with 300, which two hex
    // digits cannot hold, keeps its address. A frame line with no "=>" part, and a line that is
    // not a pick's, are only converted to UTF-8.
    for (const Case &c : std::vector<Case>{
             {"frame:[2]  x:40  y:20  => (40, 200, 90)  0x55d0c8a0\n",
              "frame:[2]  x:40  y:20  => (40, 200, 90)  #28c85a\n"},
             {"frame:[0]  x:0  y:0  => (0, 0, 255)  (nil)",
              "frame:[0]  x:0  y:0  => (0, 0, 255)  #0000ff"},
             {"010, 010 => 2400\n\xe8\x87\x92\x6c\x93\xe0\n", "010, 010 => 2400\n閾値内\n"},
             {"frame:[1]  x:3  y:4  => (300, 0, 0)  0x1\n",
              "frame:[1]  x:3  y:4  => (300, 0, 0)  0x1\n"},
             {"fff\nframe:[1]  x:3  y:4\n", "fff\nframe:[1]  x:3  y:4\n"},
             {"", ""},
         }) {
        EXPECT_EQ(trace_for_people(c.shift_jis), c.shown);
    }
}

// One argument list exercises every option in both "--opt value" and "--opt=value" forms. The two
// positional arguments fill input and then output, whatever options stand between them.
TEST(RunOptions, ParsesWhatTheHelpPromises) {
    const RunOptions o = parse_run_options({"in.mkv", "--track", "背景色R=3", "--track=1=4",
                                            "--check", "2値表示=on", "out.mkv", "--pick", "3,4@5",
                                            "--pick=6,7", "--frames", "2-9", "--module", "m.auf"});
    EXPECT_EQ(o.input, "in.mkv");
    EXPECT_EQ(o.output, "out.mkv");
    // Track names are kept as written, in order, even the index-like "1". Matching them to the
    // filter's settings is left to FilterHost::track_index.
    EXPECT_EQ(o.tracks,
              (std::vector<std::pair<std::string, std::string>>{{"背景色R", "3"}, {"1", "4"}}));
    EXPECT_EQ(o.checks.at(0).first, "2値表示");
    ASSERT_EQ(o.picks.size(), 2u);
    EXPECT_EQ(o.picks[0].x, 3);
    EXPECT_EQ(o.picks[0].y, 4);
    EXPECT_EQ(o.picks[0].frame, 5);
    EXPECT_EQ(o.picks[1].frame, -1) << "no frame: the first of the run";
    EXPECT_EQ(o.first_frame, 2);
    EXPECT_EQ(o.last_frame, 9);
    EXPECT_EQ(o.module, "m.auf");

    // "4-" leaves the end open, shown as -1, while a bare "4" ends the run at frame 4.
    EXPECT_EQ(parse_run_options({"a", "b", "--frames", "4-"}).last_frame, -1);
    EXPECT_EQ(parse_run_options({"a", "b", "--frames", "4"}).last_frame, 4);
    // --help is accepted alone, with neither input nor output.
    EXPECT_TRUE(parse_run_options({"--help"}).help);
    EXPECT_EQ(parse_run_options({"a", "b", "--trace", "t.txt"}).trace, "t.txt");
    // parse_switch ignores letter case, as "ON" and "Off" show.
    EXPECT_TRUE(parse_switch("ON", "--check"));
    EXPECT_FALSE(parse_switch("Off", "--check"));
}

// Every list here must end in a HostError with EXIT_USAGE. The lists cover: one or three
// positional arguments; a reversed, negative or non-numeric range; a pick without Y, with a
// negative coordinate or an empty frame; a coordinate too large for an int; a track without a
// name, a value or an argument at all; and an unknown option.
TEST(RunOptions, RefusesWhatItCannotMeanWithAUsageError) {
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"a"},
             {"a", "b", "c"},
             {"a", "b", "--frames", "5-2"},
             {"a", "b", "--frames", "-3"},
             {"a", "b", "--frames", "x"},
             {"a", "b", "--pick", "3"},
             {"a", "b", "--pick", "-1,2"},
             {"a", "b", "--pick", "1,2@"},
             {"a", "b", "--pick", "1,99999999999"},
             {"a", "b", "--track", "=3"},
             {"a", "b", "--track", "x="},
             {"a", "b", "--track"},
             {"a", "b", "--speed", "2"},
         }) {
        // The last argument is enough to tell the rows apart in a failure.
        SCOPED_TRACE(args.back());
        try {
            parse_run_options(args);
            // Reaching here means the parser returned. ADD_FAILURE marks the row failed but lets
            // the loop go on to the next one.
            ADD_FAILURE() << "accepted";
        } catch (const HostError &error) {
            EXPECT_EQ(error.exit_code(), EXIT_USAGE);
        }
    }
}

// --pick and --pick-area append to one picks list in command-line order. The area flag on each
// Pick tells them apart, and an area pick also carries W and H.
TEST(RunOptions, AreaPicksTakeACornerASizeAndAFrame) {
    const RunOptions o = parse_run_options(
        {"a", "b", "--pick-area", "3,4,50,60@7", "--pick", "1,2", "--pick-area=0,0,1,1"});
    ASSERT_EQ(o.picks.size(), 3u);
    EXPECT_FALSE(o.picks[0].area) << "double-clicks first";
    const Pick &box = o.picks[1];
    EXPECT_TRUE(box.area);
    // Gathered into vectors so that one comparison reports all five fields at once.
    EXPECT_EQ((std::vector<int64_t>{box.x, box.y, box.w, box.h, box.frame}),
              (std::vector<int64_t>{3, 4, 50, 60, 7}));
    EXPECT_EQ(o.picks[2].frame, -1) << "no frame: the first of the run";
    // Spaces around a number are taken after it as before it.
    for (const char *spaced : {" 3,4,50,60@7", "3,4,50,60@7 ", "3 , 4,50 ,60 @ 7"}) {
        SCOPED_TRACE(spaced);
        const Pick same = parse_run_options({"a", "b", "--pick-area", spaced}).picks.at(0);
        EXPECT_EQ((std::vector<int64_t>{same.x, same.y, same.w, same.h, same.frame}),
                  (std::vector<int64_t>{3, 4, 50, 60, 7}));
    }

    // Each bad box must fail with EXIT_USAGE, and its message must contain the given fragment. A
    // short fragment lets one check cover several wordings of the same error: a corner below zero,
    // W or H under 1, the wrong count of fields, an empty, negative or doubled frame, or a field
    // that is not a number.
    struct Case {
        const char *area;
        const char *message;
    };
    for (const Case &c : std::vector<Case>{
             {"-1,0,5,5", "--pick-area -1,0,5,5: the box's corner is outside the frame"},
             {"0,-2,5,5", "the box's corner is outside the frame"},
             {"0,0,0,5", "--pick-area 0,0,0,5: the box is empty; W and H must be at least 1"},
             {"0,0,5,-3", "the box is empty"},
             {"0,0,5", "--pick-area wants X,Y,W,H or X,Y,W,H@FRAME, not '0,0,5'"},
             {"0,0,5,5,5", "wants X,Y,W,H"},
             {"0,0,5,5@", "--pick-area 0,0,5,5@: '' is not a whole number"},
             {"0,0,5,5@-1", "must not be negative"},
             {"1,2,3,x", "'x' is not a whole number"},
             {"1,2,3,4@5@6", "is not a whole number"},
             {"", "wants X,Y,W,H"},
         }) {
        SCOPED_TRACE(c.area);
        try {
            parse_run_options({"a", "b", "--pick-area", c.area});
            ADD_FAILURE() << "accepted";
        } catch (const HostError &error) {
            EXPECT_EQ(error.exit_code(), EXIT_USAGE);
            // The fragment may appear anywhere in what(). The streamed what() prints the whole
            // message when it is absent.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

// A filter that records what the editor hands it, and on a pick reads the cache.
struct Seen {
    // The sizes from FILTER_PROC_INFO on one func_proc call: the frame's w and h, and the max_w
    // and max_h the host allots.
    int w, h, max_w, max_h;
};
// Shared by every test in this file. A test that reads seen clears it first.
std::vector<Seen> seen;
// Colours read by cache_reading_wndproc, one for each pick that succeeded, in order.
std::vector<PIXEL> picked;

// Appends the sizes it was handed and changes no pixel, so the host's output must equal its input.
BOOL recording_proc(FILTER *, FILTER_PROC_INFO *fpip) {
    seen.push_back({fpip->w, fpip->h, fpip->max_w, fpip->max_h});
    return TRUE; // the frame stays in ycp_edit
}

// Reads pixel (x, y) through a cache `cache_width` pixels wide and 4 rows high, as a filter that
// trusts the size it asked for does.
int cache_width = 8;

// Handles double-clicks only. It asks for a cache cache_width pixels wide and then indexes it with
// cache_width as the row stride, so the colour matches only if the host honours that stride.
BOOL cache_reading_wndproc(HWND, UINT message, WPARAM, LPARAM lparam, void *editp, FILTER *fp) {
    if (message != WM_FILTER_MAIN_MOUSE_DBLCLK) return FALSE;
    // lparam carries x in its low 16 bits and y above them: 0x00030005 gives x 5 and y 3.
    const int x = int(lparam & 0xffff), y = int(lparam >> 16);
    // The size is asked for again on every pick, so a test can change cache_width between picks.
    fp->exfunc->set_ycp_filtering_cache_size(fp, cache_width, 4, 1, 0);
    int w = 0, h = 0;
    const PIXEL_YC *image =
        fp->exfunc->get_ycp_filtering_cache_ex(fp, editp, fp->exfunc->get_frame(editp), &w, &h);
    // A null image means the host refused the size. The tests then expect host.pick to report
    // false.
    if (!image) return FALSE;
    PIXEL p;
    // Converts the one pixel at row y and column x back to RGB for comparison.
    fp->exfunc->yc2rgb(&p, image + ptrdiff_t(y) * cache_width + x, 1);
    picked.push_back(p);
    return TRUE;
}

// A minimal table with no tracks or checks. FILTER_FLAG_MAIN_MESSAGE asks for main-window
// messages, so picks reach func_WndProc.
FILTER_DLL recording_table() {
    FILTER_DLL table{};
    table.flag = FILTER_FLAG_MAIN_MESSAGE;
    table.name = "Recorder";
    table.func_proc = recording_proc;
    table.func_WndProc = cache_reading_wndproc;
    return table;
}

// Pixel i gets R = i, G = i/3 and B = 255 - i, each cut to 8 bits, so neighbouring pixels differ
// and a misplaced read shows. Pixel 23, for example, is (23, 7, 232).
RgbFrame numbered_frame(int w, int h) {
    RgbFrame frame;
    frame.w = w;
    frame.h = h;
    for (int i = 0; i < w * h; ++i)
        frame.rgb.insert(frame.rgb.end(), {uint8_t(i), uint8_t(i / 3), uint8_t(255 - i)});
    return frame;
}

// One host sees six sizes in turn. Rows are the width rounded up to a multiple of 64 apart, and
// the capacity in pixels only grows. After 70x5 (stride 128, capacity 640), 30x9 needs 576 pixels
// and gets max_h = 640 / 64 = 10. Likewise 129x2 gets 640 / 192 = 3. 4096x1 needs 4096 pixels, so
// the capacity grows to that and max_h falls to 1.
TEST(FilterHost, CapacityIsTheLargestFrameSoFarInPixelsWithRowsAMultipleOf64Apart) {
    seen.clear();
    const FILTER_DLL table = recording_table();
    FilterHost host(&table);
    const std::vector<std::pair<int, int>> sizes = {{70, 5}, {30, 9},   {129, 2},
                                                    {64, 1}, {4096, 1}, {1, 4096}};
    // Every frame is processed as frame 0, since only the sizes matter here.
    for (const auto &[w, h] : sizes)
        host.process(numbered_frame(w, h), 0);
    // max_w x max_h is the capacity, never the widest by the tallest frame.
    const std::vector<std::vector<int>> expected = {{70, 5, 128, 5},    {30, 9, 64, 10},
                                                    {129, 2, 192, 3},   {64, 1, 64, 10},
                                                    {4096, 1, 4096, 1}, {1, 4096, 64, 4096}};
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ((std::vector<int>{seen[i].w, seen[i].h, seen[i].max_w, seen[i].max_h}),
                  expected[i]);
}

// recording_proc leaves ycp_edit alone, so the RGB to YC to RGB round trip must return these exact
// bytes.
TEST(FilterHost, ResultIsReadFromYcpEditAfterTheCall) {
    const FILTER_DLL table = recording_table();
    FilterHost host(&table);
    const RgbFrame frame = numbered_frame(5, 3);
    EXPECT_EQ(host.process(frame, 0).rgb, frame.rgb) << "a filter that leaves ycp_edit alone";
}

// Two frames pass through, and the cache must hold the second, the 6x4 frame processed as frame 7,
// not the earlier 3x2.
TEST(FilterHost, CacheHoldsTheLastFramesInputRowsTheCacheWidthApart) {
    const FILTER_DLL table = recording_table();
    FilterHost host(&table);
    host.process(numbered_frame(3, 2), 0);
    host.process(numbered_frame(6, 4), 7);
    picked.clear();
    cache_width = 8;
    EXPECT_TRUE(host.pick(5, 3));
    const RgbFrame frame = numbered_frame(6, 4);
    // Pixel (5, 3) of a frame 6 wide is pixel 3*6+5 = 23, whose bytes start at 69: (23, 7, 232).
    const size_t at = (3 * 6 + 5) * 3;
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].r, frame.rgb[at]);
    EXPECT_EQ(picked[0].g, frame.rgb[at + 1]);
    EXPECT_EQ(picked[0].b, frame.rgb[at + 2]);
}

// A size the cache cannot take leaves no cache, never the one of an earlier, smaller size: the
// filter reads as far as the size it asked for.
TEST(FilterHost, CacheIsNeverSmallerThanTheSizeItWasGiven) {
    const FILTER_DLL table = recording_table();
    FilterHost host(&table);
    host.process(numbered_frame(6, 4), 0);
    picked.clear();
    cache_width = 8;
    // An 8-wide, 4-row cache holds 32 pixels, and (1, 3) is pixel 3*8+1 = 25, well inside it.
    EXPECT_TRUE(host.pick(1, 3));
    // A width of 20000 needs more than the host's images hold. The pick must fail rather than read
    // the earlier 8-wide cache with the wider stride.
    cache_width = 20000;
    EXPECT_FALSE(host.pick(1, 3)) << "a cache larger than the host's images is refused";
    // 64 is the stride this 6-wide frame was given, since 6 rounds up to 64.
    cache_width = 64;
    EXPECT_TRUE(host.pick(1, 3)) << "the stride the filter was handed always fits";
    // Only the two accepted picks were recorded.
    EXPECT_EQ(picked.size(), 2u);
}

// Ormelt's settings answer to their English names as well as to the settings window's names and
// their indexes; a module's own name comes before an English one, and a setting the host does not
// know keeps its name alone.
TEST(FilterHost, FindsSettingsByEnglishNameWindowNameAndIndex) {
    // Two names come from the host's settings table and two are the module's own, so both kinds of
    // lookup can be checked.
    const char *const track_names[] = {track_rows[TRACK_DIFF_R].name, "red-key",
                                       track_rows[TRACK_BG_R].name, "Level"};
    const int track_defaults[] = {30, 0, 115, 10};
    const char *const check_names[] = {check_rows[CHECK_BINARY_INVERT].name};
    FILTER_DLL table = recording_table();
    table.track_n = 4;
    table.track_name = track_names;
    table.track_default = track_defaults;
    table.check_n = 1;
    table.check_name = check_names;
    FilterHost host(&table);
    struct Case {
        const char *key;
        int track;
    };
    // A key may be a setting's English name, its window name, or its index written as a decimal
    // string.
    for (const Case &c : std::vector<Case>{{"red-tolerance", 0},
                                           {"色差幅R", 0},
                                           {"0", 0},
                                           {"red-key", 1}, // the module's own name
                                           {"背景色R", 2},
                                           {"2", 2},
                                           {"Level", 3},
                                           {"3", 3}})
        EXPECT_EQ(host.track_index(c.key), c.track) << c.key;
    EXPECT_EQ(host.check_index("invert-mask"), 0);
    EXPECT_EQ(host.check_index("2値反転"), 0);
    // When a setting has an English name, control_label shows it first with the window name in
    // parentheses. Otherwise it shows the window name alone.
    EXPECT_EQ(control_label(host.tracks()[0]), "red-tolerance (色差幅R)");
    EXPECT_EQ(control_label(host.tracks()[3]), "Level");
    EXPECT_EQ(host.tracks()[0].meaning, track_rows[TRACK_DIFF_R].meaning);
    EXPECT_TRUE(host.tracks()[1].english.empty()) << "named by the module, not by Ormelt's table";

    // Lookups are exact. Letter case and a trailing space make a key unknown, and "4" is past
    // track_n. Each failure lists every index with its name, then the English names, so the user
    // can see what exists.
    for (const char *unknown : {"blue-key", "Red-Tolerance", "4", "red-tolerance "}) {
        try {
            host.track_index(unknown);
            ADD_FAILURE() << unknown << " was found";
        } catch (const HostError &error) {
            EXPECT_NE(std::string(error.what())
                          .find("(it has: 0 色差幅R, 1 red-key, 2 背景色R, 3 Level; in English: "
                                "red-tolerance, red-key)"),
                      std::string::npos)
                << error.what();
        }
    }
}

// Each table lacks something the host needs: func_proc, func_WndProc, track names for a nonzero
// track_n, a plausible check_n, or the table itself. The cast gives nullptr the same type as the
// other elements so the braced list can be deduced.
TEST(FilterHost, RefusesTablesItCannotDrive) {
    FILTER_DLL no_proc = recording_table();
    no_proc.func_proc = nullptr;
    FILTER_DLL no_wndproc = recording_table();
    no_wndproc.func_WndProc = nullptr;
    FILTER_DLL unnamed_tracks = recording_table();
    unnamed_tracks.track_n = 2;
    FILTER_DLL too_many = recording_table();
    too_many.check_n = 100000;
    for (const FILTER_DLL *table :
         {&no_proc, &no_wndproc, &unnamed_tracks, &too_many, static_cast<FILTER_DLL *>(nullptr)})
        EXPECT_THROW(FilterHost{table}, HostError);
}

#ifndef _WIN32
// The copies a run starts: never more than the free cores have room for, nor than memory or the
// frames are worth; what was asked is kept, within the frames there are.
TEST(DecoderThreads, FewOnlyForLargeFramesCheapToDecode) {
    struct Case {
        const char *name;
        int w, h;
        double bits_per_pixel;
        int threads;
    };
    for (const Case &c : std::vector<Case>{
             {"4K, a panned photo", 3840, 2160, 0.013, 3},
             {"4K at 60 Mbit/s", 3840, 2160, 0.29, 0},
             {"4K noise", 3840, 2160, 2.1, 0},
             {"4K, bit rate not known", 3840, 2160, 0, 0},
             {"1440p, a panned photo", 2560, 1440, 0.013, 0},
             {"just past 1440p, light", 2561, 1440, 0.05, 3},
             {"just past 1440p, a little denser", 2561, 1440, 0.051, 0},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoder_threads_for(c.w, c.h, c.bits_per_pixel), c.threads);
    }
}

// Rows pass (asked, w, h, frames, usable cores, busy cores, expected jobs, decoder threads). With
// nothing asked, the count follows free cores: an idle 8 gives 6 at 1080p, and 4.2 busy gives 3.
// Frame size, frame count (9 frames give 2) and a floor of 1 also apply. A frame count of -1 sets
// no limit. A count that was asked is kept however busy the machine is, but never above the
// frames.
TEST(Jobs, FollowTheFreeCoresTheFrameSizeAndTheFrames) {
    struct Case {
        const char *what;
        int asked, w, h;
        int64_t frames;
        int usable;
        double busy;
        int jobs;
        int decoder_threads = 0; // 0: one for each core and one more
    };
    for (const Case &c : std::vector<Case>{
             {"an idle machine, 1080p", 0, 1920, 1080, 200, 8, 0.0, 6},
             {"an idle machine, 4K, its decoder on every core: 1 GB holds three", 0, 3840, 2160,
              200, 8, 0.3, 3},
             {"4K, its decoder on 3 threads: 1 GB holds four", 0, 3840, 2160, 200, 8, 0.3, 4, 3},
             {"3200x1800, its decoder on 3 threads: the cores' six", 0, 3200, 1800, 200, 8, 0, 6,
              3},
             {"8K, its decoder on 3 threads: still one", 0, 7680, 4320, 200, 8, 0.0, 1, 3},
             {"4K, decoder on 3 threads, half the cores busy", 0, 3840, 2160, 200, 8, 4.2, 3, 3},
             {"an idle machine, 1440p: 1 GB holds six", 0, 2560, 1440, 200, 8, 0.0, 6},
             {"an idle machine, 3200x1800: 1 GB holds five", 0, 3200, 1800, 200, 8, 0.0, 5},
             {"8K: memory allows one", 0, 7680, 4320, 200, 8, 0.0, 1},
             {"others keep half the cores busy", 0, 1920, 1080, 200, 8, 4.2, 3},
             {"every core busy", 0, 1920, 1080, 200, 8, 8.0, 1},
             {"more work than cores", 0, 1920, 1080, 200, 8, 31.5, 1},
             {"two cores", 0, 1920, 1080, 200, 2, 0.0, 1},
             {"a few frames", 0, 1920, 1080, 9, 8, 0.0, 2},
             {"frames not counted", 0, 1920, 1080, -1, 8, 0.0, 6},
             {"asked for, however busy", 4, 1920, 1080, 200, 8, 31.5, 4},
             {"asked for more than the frames", 4, 1920, 1080, 2, 8, 0.0, 2},
             {"one asked for", 1, 1920, 1080, 200, 8, 0.0, 1},
         }) {
        SCOPED_TRACE(c.what);
        MediaInfo info;
        info.w = c.w;
        info.h = c.h;
        info.decoder_threads = c.decoder_threads;
        EXPECT_EQ(jobs_for(c.asked, info, c.frames, MachineCores{c.usable, c.busy}), c.jobs);
    }
    // When frame sizes change in the input, a single copy runs, even with four asked.
    MediaInfo sizes_change;
    sizes_change.w = 1920;
    sizes_change.h = 1080;
    sizes_change.one_size = false;
    EXPECT_EQ(jobs_for(4, sizes_change, 200, MachineCores{8, 0}), 1);
    // Reads the real machine, so only the bounds are checked.
    const MachineCores here = machine_cores();
    EXPECT_GE(here.usable, 1);
    EXPECT_GE(here.busy, 0.0);
}
#endif

// with_large_pages returns the environment entries with glibc.malloc.hugetlb=1 asked for in
// GLIBC_TUNABLES. It adds a new entry when none exists and fills an empty one in place. It joins
// an existing value with ':' and leaves alone a value that already sets hugetlb. Other entries
// keep their order, and only the exact variable name matches, so MY_GLIBC_TUNABLES does not count.
TEST(LargePages, AreAskedOfGlibcWithoutLosingTheCallersTunables) {
    using Entries = std::vector<std::string>;
    const std::string asked = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    struct Case {
        const char *what;
        Entries given, made;
    };
    for (const Case &c : std::vector<Case>{
             {"nothing set", {}, {asked}},
             {"other variables kept", {"PATH=/bin", "HOME=/h"}, {"PATH=/bin", "HOME=/h", asked}},
             {"an empty setting", {"GLIBC_TUNABLES="}, {asked}},
             {"another tunable kept",
              {"A=1", "GLIBC_TUNABLES=glibc.malloc.check=3", "B=2"},
              {"A=1", "GLIBC_TUNABLES=glibc.malloc.check=3:glibc.malloc.hugetlb=1", "B=2"}},
             {"the caller's own choice kept",
              {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"},
              {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"}},
             {"a name that only ends alike",
              {"MY_GLIBC_TUNABLES=x"},
              {"MY_GLIBC_TUNABLES=x", asked}},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(with_large_pages(c.given), c.made);
    }
}

#ifdef ORMELT_HAVE_FFMPEG
// The run counts these as busy when it chooses its copies: six copies where x264 wanted the cores
// slowed 1080p runs into H.264 by 3-8% against two, and into FFV1 by 2-11%.
TEST(EncodingCores, AreThoseTheOutputsEncoderKeepsBusy) {
    struct Case {
        const char *what;
        const char *output;
        int w, h;
        int64_t frames;
        int cores;
        double cores_busy;
        bool transparent = false;
    };
    for (const Case &c : std::vector<Case>{
             {"x264 takes five cores of eight", "out.mp4", 1920, 1080, 200, 8, 5},
             {"x264 in QuickTime too", "out.mov", 1920, 1080, 200, 8, 5},
             {"x264 on two cores", "out.mp4", 1920, 1080, 200, 2, 1.25},
             {"FFV1, two contexts at 1080p", "out.mkv", 1920, 1080, 200, 8, 5},
             {"FFV1, one context at 4K", "out.mkv", 3840, 2160, 200, 8, 2.5},
             {"FFV1, one group of frames", "out.mkv", 1920, 1080, 12, 8, 2.5},
             {"FFV1 on two cores", "out.mkv", 1920, 1080, 200, 2, 2},
             {"FFV1, frames not counted", "out.mkv", 1920, 1080, -1, 8, 5},
             {"ProRes for a transparent key", "out.mov", 1920, 1080, 200, 8, 0, true},
             {"MPEG-4 Part 2", "out.avi", 1920, 1080, 200, 8, 0},
             {"no output", "null:", 1920, 1080, 200, 8, 0},
             {"PNG images", "out_%04d.png", 1920, 1080, 200, 8, 0},
             {"PPM images", "out.ppm", 1920, 1080, 1, 8, 0},
         }) {
        SCOPED_TRACE(c.what);
        OutputRequest request;
        request.input.w = c.w;
        request.input.h = c.h;
        request.input.frames = c.frames;
        request.transparent = c.transparent;
        request.spare_memory = 0.8e9; // what a run of one copy leaves at 1080p
        EXPECT_EQ(encoding_cores(c.output, request, c.cores), c.cores_busy);
    }
}
#endif

#if defined(ORMELT_HAVE_FFMPEG) && !defined(_WIN32)
// The encoder's own memory is counted before the copies are chosen, and the copies get what keeps
// the whole within 1 GB, or half a gigabyte. Measured at 4K (photo clip, proportional set sizes):
// FFmpeg alone held 2.6 GiB into x264 and 1.6 GiB into FFV1; the run, at three copies into FFV1,
// 2.2 GiB, the copies' 1 GB beside the encoder's.
TEST(Jobs, LeaveTheWritersEncoderItsMemory) {
    struct Case {
        const char *what;
        const char *output;
        int w, h;
        int cores;
        double writer_mb; // what the encoder holds
        int jobs;         // on an idle machine, the encoder's cores left aside
    };
    for (const Case &c : std::vector<Case>{
             {"no output: four copies at 4K", "null:", 3840, 2160, 8, 0, 4},
             {"images hold little", "out_%04d.png", 3840, 2160, 8, 0, 4},
             {"x264 at 4K on 12 threads: two copies", "out.mp4", 3840, 2160, 8, 2389, 2},
             {"x264 at 4K on 6 threads", "out.mov", 3840, 2160, 4, 1891, 2},
             {"x264 at 1440p: five copies, not six", "out.mp4", 2560, 1440, 8, 1062, 5},
             {"x264 at 1080p leaves the cores' six", "out.mp4", 1920, 1080, 8, 597, 6},
             {"FFV1 at 4K: two copies", "out.mkv", 3840, 2160, 8, 1327, 2},
             {"FFV1 at 1080p leaves the cores' six", "out.mkv", 1920, 1080, 8, 332, 6},
             {"MPEG-4 Part 2 holds little", "out.avi", 3840, 2160, 8, 0, 4},
         }) {
        SCOPED_TRACE(c.what);
        OutputRequest request;
        request.input.w = c.w;
        request.input.h = c.h;
        request.input.frames = 200;
        // Three decoder threads match the per-copy memory of the "decoder on 3 threads" rows in
        // the jobs test above.
        request.input.decoder_threads = 3;
        const double writer = writer_memory(c.output, request, c.cores);
        // Accepted within 1 MB of the expected estimate.
        EXPECT_NEAR(writer / 1e6, c.writer_mb, 1);
        EXPECT_EQ(jobs_for(0, request.input, 200, MachineCores{8, 0}, writer), c.jobs);
    }
    // Half a gigabyte holds no copy at 8K: still one, and nothing left for more encoders.
    MediaInfo eight_k;
    eight_k.w = 7680;
    eight_k.h = 4320;
    eight_k.decoder_threads = 3;
    // Even a 10 GB writer leaves one copy running, and memory_left_by then reports nothing left
    // for more.
    EXPECT_EQ(jobs_for(0, eight_k, 200, MachineCores{8, 0}, 10e9), 1);
    EXPECT_EQ(memory_left_by(1, eight_k, 10e9), 0);
}
#endif

} // namespace
