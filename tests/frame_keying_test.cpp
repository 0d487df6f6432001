#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keying/working_storage.h"
#include "plugin/module_engine.h"
#include "tests/support/engine_driver.h"
#include "tests/support/pixel_frames.h"

namespace {

const PIXEL kBackground = rgb(115, 115, 115);
const PIXEL kObject = rgb(20, 200, 40);
const PIXEL kRed = rgb(255, 0, 0);

// 'b' background, 'o' object.
std::vector<PIXEL> scene(const std::vector<std::string> &rows) {
    return draw(rows, [](char c) { return c == 'b' ? kBackground : kObject; });
}

FrameGeometry tight(int w, int h) {
    return {w, h, w, h};
}

Settings with_threshold(int threshold) {
    Settings s;
    s.track[TRACK_RANGE_THRESHOLD] = threshold;
    return s;
}

// A region at or above the threshold is painted; one below it is traced and left.
TEST(FrameKeying, RegionLinesAndThresholdInRasterOrder) {
    const std::vector<std::string> rows = {"bbobb", "bbobb"};
    // Regions: (0,0) with 4 pixels, (3,0) with 4 pixels.
    struct Case {
        int threshold;
        std::string trace;
        std::vector<std::string> painted;
    };
    const std::vector<Case> cases = {
        {4, "000, 000 => 4\n003, 000 => 4\n", {"rrorr", "rrorr"}},
        {5,
         "000, 000 => 4\n\xE8\x87\x92\x6C\x93\xE0\n003, 000 => 4\n\xE8\x87\x92\x6C\x93\xE0\n",
         {"bbobb", "bbobb"}},
        {0, "000, 000 => 4\n003, 000 => 4\n", {"rrorr", "rrorr"}},
        {1, "000, 000 => 4\n003, 000 => 4\n", {"rrorr", "rrorr"}},
    };
    for (const Case &c : cases) {
        FrameResult r = key_frame(func_proc, tight(5, 2), scene(rows), with_threshold(c.threshold));
        EXPECT_EQ(r.trace, c.trace) << "threshold " << c.threshold;
        const auto expected = draw(c.painted, [](char ch) {
            return ch == 'r' ? kRed : ch == 'b' ? kBackground : kObject;
        });
        EXPECT_EQ(r.pixels, expected) << "threshold " << c.threshold;
    }
}

TEST(FrameKeying, SeparateRegionsTouchingAtCornersAndOddShapes) {
    // Matching pixels (0,0),(1,0),(0,1) and (3,0),(4,0),(4,1): two regions of 3.
    const auto frame = scene({"bbobb", "booob"});
    FrameResult three = key_frame(func_proc, tight(5, 2), frame, with_threshold(3));
    EXPECT_EQ(three.trace, "000, 000 => 3\n003, 000 => 3\n");
    EXPECT_EQ(three.pixels,
              draw({"rrorr", "rooor"}, [](char c) { return c == 'r' ? kRed : kObject; }));

    FrameResult corner = key_frame(func_proc, tight(2, 2), scene({"bo", "ob"}), with_threshold(1));
    EXPECT_EQ(corner.trace, "000, 000 => 1\n001, 001 => 1\n");
}

TEST(FrameKeying, CoordinatesPadToThreeDigitsAndGrowBeyond) {
    std::vector<PIXEL> row(1002, kObject);
    row[1000] = kBackground;
    FrameResult r = key_frame(func_proc, tight(1002, 1), row, with_threshold(1));
    EXPECT_EQ(r.trace, "1000, 000 => 1\n");
}

// Bounds are inclusive and not clipped to 0..255. The red channel is tested; green and blue are
// opened fully so that only red decides.
TEST(FrameKeying, ChannelBoundsAreInclusiveAndUnclipped) {
    struct Case {
        int background, width, value;
        bool matches;
    };
    const std::vector<Case> cases = {
        {100, 10, 90, true}, {100, 10, 110, true}, {100, 10, 89, false}, {100, 10, 111, false},
        {100, 0, 100, true}, {100, 0, 101, false}, {250, 10, 255, true}, {250, 10, 239, false},
        {5, 10, 0, true},    {5, 10, 16, false},   {0, 255, 255, true},  {255, 255, 0, true},
        {300, 0, 44, true}, // track values count by their low 8 bits: 300 is 44
    };
    for (const Case &c : cases) {
        Settings s = with_threshold(1);
        s.track[TRACK_BG_R] = c.background;
        s.track[TRACK_DIFF_R] = c.width;
        s.track[TRACK_DIFF_G] = s.track[TRACK_DIFF_B] = 255;
        FrameResult r = key_frame(func_proc, tight(1, 1), {rgb(c.value, 7, 250)}, s);
        EXPECT_EQ(r.pixels[0] == kRed, c.matches)
            << "background " << c.background << " width " << c.width << " value " << c.value;
    }
}

TEST(FrameKeying, FullWidthsMakeTheWholeFrameOneRegion) {
    std::mt19937 random(7);
    std::vector<PIXEL> noise(7 * 5);
    for (PIXEL &p : noise)
        p = rgb(random() & 255, random() & 255, random() & 255);
    Settings s;
    s.track[TRACK_DIFF_R] = s.track[TRACK_DIFF_G] = s.track[TRACK_DIFF_B] = 255;
    FrameResult painted = key_frame(func_proc, tight(7, 5), noise, s);
    EXPECT_EQ(painted.trace, "000, 000 => 35\n");
    EXPECT_EQ(painted.pixels, std::vector<PIXEL>(35, kRed));

    s.track[TRACK_RANGE_THRESHOLD] = 36;
    FrameResult kept = key_frame(func_proc, tight(7, 5), noise, s);
    EXPECT_EQ(kept.trace, "000, 000 => 35\n\xE8\x87\x92\x6C\x93\xE0\n");
    EXPECT_EQ(kept.pixels, noise);
}

TEST(FrameKeying, CompositionByLabelAndCheckBoxes) {
    // Left region (4 pixels) is accepted; the object column and the right speck are kept.
    const auto frame = scene({"bbob", "bboo"});
    const PIXEL white = rgb(255, 255, 255), black = rgb(0, 0, 0), repl = rgb(1, 2, 3);
    struct Case {
        int display, invert;
        PIXEL keyed, kept_object, kept_background;
    };
    const std::vector<Case> cases = {
        {0, 0, repl, kObject, kBackground},
        {0, 1, repl, kObject, kBackground},
        {1, 0, black, white, white},
        {1, 1, white, black, black},
    };
    for (const Case &c : cases) {
        Settings s = with_threshold(2);
        s.track[TRACK_REPL_R] = 1;
        s.track[TRACK_REPL_G] = 2;
        s.track[TRACK_REPL_B] = 3;
        s.check = {c.display, c.invert};
        FrameResult r = key_frame(func_proc, tight(4, 2), frame, s);
        const std::vector<PIXEL> expected = {c.keyed, c.keyed, c.kept_object, c.kept_background,
                                             c.keyed, c.keyed, c.kept_object, c.kept_object};
        EXPECT_EQ(r.pixels, expected) << "display " << c.display << " invert " << c.invert;
    }
}

TEST(FrameKeying, KeptPixelsSurviveTheEditorsConversions) {
    std::mt19937 random(11);
    std::vector<PIXEL> noise(13 * 6);
    for (PIXEL &p : noise)
        p = rgb(random() & 255, random() & 255, random() & 255);
    noise[0] = noise[1] = noise[13] = kBackground; // one small region, below the threshold
    FrameResult r = key_frame(func_proc, {13, 6, 64, 8}, noise, Settings(), true);
    EXPECT_EQ(r.pixels, noise);
}

TEST(FrameKeying, StrideWiderThanTheFrame) {
    const auto frame = scene({"bbbo", "obbb", "bbob"});
    FrameResult r = key_frame(func_proc, {4, 3, 9, 5}, frame, with_threshold(4));
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(r.pixels,
              draw({"rrro", "orrr", "rror"}, [](char c) { return c == 'r' ? kRed : kObject; }));
    for (size_t i = 0; i < r.edit.size(); ++i) {
        const bool in_frame = i < 3 * 9 && i % 9 < 4;
        if (!in_frame) {
            EXPECT_EQ(r.edit[i], outside_marker()) << "output pixel " << i;
        }
    }
    ASSERT_EQ(r.calls.size(), 6u);
    for (int y = 0; y < 3; ++y) {
        const ServiceCall &in = r.calls[size_t(y)], &out = r.calls[size_t(3 + y)];
        EXPECT_EQ(in.service, 'y');
        EXPECT_EQ(out.service, 'r');
        EXPECT_EQ(in.count, 4);
        EXPECT_EQ(out.count, 4);
        EXPECT_EQ(in.image, 'e');
        EXPECT_EQ(out.image, 't');
        EXPECT_EQ(in.yc_index, 9 * y) << "rows are read max_w apart";
        EXPECT_EQ(out.yc_index, 9 * y) << "rows are written max_w apart";
    }
}

TEST(FrameKeying, EmptyFrames) {
    FrameResult no_rows = key_frame(func_proc, {5, 0, 8, 4}, {});
    EXPECT_TRUE(no_rows.returned);
    EXPECT_TRUE(no_rows.exchanged);
    EXPECT_TRUE(no_rows.calls.empty());
    EXPECT_EQ(no_rows.trace, "");

    FrameResult no_columns = key_frame(func_proc, {0, 3, 8, 4}, {});
    EXPECT_TRUE(no_columns.returned);
    EXPECT_TRUE(no_columns.exchanged);
    ASSERT_EQ(no_columns.calls.size(), 6u);
    for (const ServiceCall &call : no_columns.calls)
        EXPECT_EQ(call.count, 0);
    EXPECT_EQ(no_columns.trace, "");
}

// Frames whose working storage takes more bytes than a size_t counts. Where size_t has 64 bits no
// geometry of ints gets there; in a 32-bit process, the editor's, these are frames of a size an
// image can have.
std::vector<FrameGeometry> beyond_size_t() {
    if (sizeof(size_t) > 4) return {};
    return {
        {32768, 16384, 32768, 16384}, // 2^29 pixels: the seed ring would take 4 GiB
        {23171, 23171, 23171, 23171}, // the smallest square frame whose ring does not fit
        {1, 32768, 65536, 32768},     // 32768 pixels, in images of 2^31 pixels of 3 bytes
    };
}

// Frames whose sizes a size_t holds but a 32-bit address space does not.
std::vector<FrameGeometry> beyond_address_space() {
    if (sizeof(size_t) > 4) return {};
    return {
        {23170, 23170, 23170, 23170}, // the largest square frame whose ring bytes fit a size_t
        {1024, 32768, 40000, 32768},  // a ring of 256 MiB, then images of 3.7 GiB
    };
}

TEST(FrameKeying, ImpossibleGeometryLeavesTheFrameAlone) {
    std::vector<FrameGeometry> cases = {
        {-1, 2, 4, 4},
        {2, -1, 4, 4},
        {2, 2, -4, 4},
        {5, 2, 4, 4},
        {2, 5, 4, 4},
        // More pixels than an int counts, and working images larger than memory can hold.
        {65536, 65536, 65536, 65536},
        {1, 1 << 30, 1 << 30, 1 << 30},
    };
    for (const std::vector<FrameGeometry> &more : {beyond_size_t(), beyond_address_space()})
        cases.insert(cases.end(), more.begin(), more.end());
    for (const FrameGeometry &g : cases) {
        FrameResult r = key_frame(func_proc, g, std::vector<PIXEL>(4 * 4, kBackground));
        EXPECT_FALSE(r.returned) << g.w << "x" << g.h << " in " << g.max_w << "x" << g.max_h;
        EXPECT_FALSE(r.exchanged);
        EXPECT_TRUE(r.calls.empty());
        EXPECT_EQ(r.trace, "");
    }
    // The engine still keys ordinary frames afterwards.
    FrameResult after = key_frame(func_proc, tight(5, 4), std::vector<PIXEL>(20, kBackground));
    EXPECT_EQ(after.pixels, std::vector<PIXEL>(20, kRed));
}

// Frames of changing size, in any order, key exactly as each would alone in a fresh process.
TEST(FrameKeying, FramesThatGrowAndShrinkKeyAsIfAlone) {
    const std::vector<FrameGeometry> sequence = {
        {4, 3, 4, 3},     {9, 7, 64, 8}, {2, 2, 2, 2}, {16, 1, 16, 1},   {1, 16, 1, 16},
        {33, 21, 33, 21}, {9, 7, 9, 7},  {1, 1, 1, 1}, {40, 30, 64, 32}, {5, 5, 70, 6},
    };
    std::mt19937 random(2024);
    std::vector<std::vector<PIXEL>> frames;
    for (const FrameGeometry &g : sequence) {
        std::vector<PIXEL> frame(size_t(g.w * g.h));
        for (PIXEL &p : frame)
            p = random() % 3 ? kBackground : rgb(random() & 255, 90, 100);
        frames.push_back(frame);
    }
    std::vector<FrameResult> in_sequence;
    for (size_t i = 0; i < sequence.size(); ++i)
        in_sequence.push_back(key_frame(func_proc, sequence[i], frames[i], with_threshold(3)));
    for (size_t i = 0; i < sequence.size(); ++i) {
        release_working_storage(&module_engine);
        FrameResult alone = key_frame(func_proc, sequence[i], frames[i], with_threshold(3));
        EXPECT_TRUE(in_sequence[i].returned);
        EXPECT_EQ(in_sequence[i].pixels, alone.pixels) << "frame " << i;
        EXPECT_EQ(in_sequence[i].trace, alone.trace) << "frame " << i;
        FrameResult again = key_frame(func_proc, sequence[i], frames[i], with_threshold(3));
        EXPECT_EQ(again.pixels, alone.pixels) << "frame " << i << " keyed twice";
        EXPECT_EQ(again.trace, alone.trace) << "frame " << i << " keyed twice";
    }
}

// Runs `call` with the process's address space limited to what it holds now and `room` bytes
// more. Returns false, without calling, where no such limit takes effect: under AddressSanitizer,
// whose shadow memory takes the address space up front, or under an emulator that ignores it.
bool with_room(size_t room, const std::function<void()> &call) {
#if defined(__SANITIZE_ADDRESS__)
    (void)room, (void)call;
    return false;
#else
    rlimit before{};
    unsigned long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    const bool read = statm != nullptr && std::fscanf(statm, "%lu", &pages) == 1;
    if (statm != nullptr) std::fclose(statm);
    if (!read || getrlimit(RLIMIT_AS, &before) != 0) return false;
    const uint64_t limit = uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE)) + room;
    if (limit > uint64_t(before.rlim_cur)) return false;
    rlimit limited = before;
    limited.rlim_cur = rlim_t(limit);
    if (setrlimit(RLIMIT_AS, &limited) != 0) return false;
    void *beyond = std::malloc(room + room / 2);
    const bool in_force = beyond == nullptr;
    std::free(beyond);
    if (in_force) call();
    setrlimit(RLIMIT_AS, &before);
    return in_force;
#endif
}

// A refused frame leaves the working storage as it was, in size too: in the editor's 32-bit
// process, a grown buffer left behind by a frame that could not be keyed would hold on to much of
// the address space until the filter is shut down.
TEST(FrameKeying, RefusedFramesLeaveTheWorkingStorageAsItWas) {
    release_working_storage(&module_engine);
    const std::vector<PIXEL> small(64 * 48, kBackground);
    ASSERT_TRUE(key_frame(func_proc, tight(64, 48), small).returned);
    const size_t held = working_storage_bytes(&module_engine);
    ASSERT_GT(held, 0u);

    std::vector<FrameGeometry> refused = {{65, 48, 64, 48}, {65536, 65536, 65536, 65536}};
    for (const std::vector<FrameGeometry> &more : {beyond_size_t(), beyond_address_space()})
        refused.insert(refused.end(), more.begin(), more.end());
    for (const FrameGeometry &g : refused) {
        SCOPED_TRACE(std::to_string(g.w) + "x" + std::to_string(g.h) + " in " +
                     std::to_string(g.max_w) + "x" + std::to_string(g.max_h));
        EXPECT_FALSE(key_frame(func_proc, g, small).returned);
        EXPECT_EQ(working_storage_bytes(&module_engine), held);
    }

    // Room for the seed ring of an 8200 x 8200 frame (538 MB) but not for its images as well:
    // the ring, taken first, is given back.
    const FrameGeometry partly{8200, 8200, 8200, 8200};
    const bool limited = with_room(size_t(640) << 20, [&] {
        EXPECT_FALSE(key_frame(func_proc, partly, small).returned);
        EXPECT_EQ(working_storage_bytes(&module_engine), held)
            << "a frame whose storage ran out midway";
    });
    if (!limited) std::puts("the address space cannot be limited here: 8200 x 8200 is left out");

    const FrameResult after = key_frame(func_proc, tight(64, 48), small);
    EXPECT_EQ(after.pixels, std::vector<PIXEL>(small.size(), kRed));
    EXPECT_EQ(working_storage_bytes(&module_engine), held) << "the frame fits what is held";
}

// The largest frame the stand-in editor takes, 2^25 pixels, is keyed after frames that a 32-bit
// process cannot hold have been refused. In a 32-bit process its storage and images take 1.6 GB
// of the 4 GB address space.
TEST(FrameKeying, LargestFrameTheHostTakesIsKeyedAfterFramesTooLargeWereRefused) {
    for (const FrameGeometry &g : beyond_address_space())
        ASSERT_FALSE(key_frame(func_proc, g, {rgb(0, 0, 0)}).returned);

    const int w = 8192, h = 4096; // host/base/rgb_frame.h: kMaxFramePixels
    // Background with one object across the middle, which leaves a ring of background around it.
    std::vector<PIXEL> frame(size_t(w) * size_t(h), kBackground);
    for (int y = 1000; y < 3000; ++y)
        std::fill(frame.begin() + ptrdiff_t(y) * w + 1000, frame.begin() + ptrdiff_t(y) * w + 7000,
                  kObject);
    const FrameResult r = key_frame(func_proc, {w, h, w, h}, frame);
    ASSERT_TRUE(r.returned);
    EXPECT_EQ(r.trace, "000, 000 => " + std::to_string(w * h - 2000 * 6000) + "\n");
    for (PIXEL &p : frame)
        if (p == kBackground) p = kRed;
    EXPECT_TRUE(r.pixels == frame);
}

} // namespace
