// The vector conversions (AVX2, AVX-512) against the plain loops they stand in for: same bytes for
// every RGB colour, for every y with a dense spread of colour differences (extremes that clamp
// included), and for rows of every awkward length at every alignment, without writing past the row;
// rgb2yc also when it writes around the cache.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "host/editor/yc_convert.h"
#include "host/editor/yc_convert_kernels.h"
#include "tests/support/pixel_frames.h"

namespace {

#ifdef ORMELT_HAVE_AVX2_CONVERSIONS

struct FastPath {
    const char *name;
    bool (*usable)();
    void (*yc2rgb)(PIXEL *, const PIXEL_YC *, int);
    void (*rgb2yc)(PIXEL_YC *, const PIXEL *, int);
};

// Each path this processor can run, rgb2yc both through the cache and around it; a test that
// finds none is skipped.
std::vector<FastPath> usable_paths() {
    const FastPath all[] = {
        {"AVX2", yc_convert_avx2_usable, yc2rgb_avx2,
         [](PIXEL_YC *out, const PIXEL *in, int count) { rgb2yc_avx2(out, in, count); }},
        {"AVX2 past the cache", yc_convert_avx2_usable, yc2rgb_avx2,
         [](PIXEL_YC *out, const PIXEL *in, int count) { rgb2yc_avx2(out, in, count, true); }},
        {"AVX-512", yc_convert_avx512_usable, yc2rgb_avx512,
         [](PIXEL_YC *out, const PIXEL *in, int count) { rgb2yc_avx512(out, in, count); }},
        {"AVX-512 past the cache", yc_convert_avx512_usable, yc2rgb_avx512,
         [](PIXEL_YC *out, const PIXEL *in, int count) { rgb2yc_avx512(out, in, count, true); }},
    };
    std::vector<FastPath> paths;
    for (const FastPath &path : all)
        if (path.usable()) paths.push_back(path);
    return paths;
}

template <typename T> int first_difference(const std::vector<T> &a, const std::vector<T> &b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return int(i);
    return -1;
}

TEST(YcConvertFastPath, Rgb2ycMatchesThePlainLoopForEveryColour) {
    const std::vector<FastPath> paths = usable_paths();
    if (paths.empty()) GTEST_SKIP() << "no vector path on this processor";
    constexpr int kColours = 1 << 24;
    // One pixel of slack in front, so that the row starts off any vector alignment.
    std::vector<PIXEL> colours(kColours + 1);
    for (int i = 0; i < kColours; ++i)
        colours[size_t(i) + 1] = rgb(i >> 16, (i >> 8) & 255, i & 255);
    std::vector<PIXEL_YC> fast(kColours), plain(kColours);
    rgb2yc_plain(plain.data(), colours.data() + 1, kColours);
    for (const FastPath &path : paths) {
        path.rgb2yc(fast.data(), colours.data() + 1, kColours);
        const int at = first_difference(fast, plain);
        EXPECT_EQ(at, -1) << path.name << ", " << colours[size_t(at) + 1] << ": "
                          << fast[size_t(at)] << " against " << plain[size_t(at)];
    }
}

TEST(YcConvertFastPath, Yc2rgbMatchesThePlainLoopForEveryYAndSpreadOfColourDifferences) {
    const std::vector<FastPath> paths = usable_paths();
    if (paths.empty()) GTEST_SKIP() << "no vector path on this processor";
    // In-format limits, their neighbours, and the ends of a short, where the sums clamp.
    const std::vector<short> differences = {-32768, -32767, -20000, -4097, -2049, -2048,
                                            -1000,  -1,     0,      1,     999,   2047,
                                            2048,   4097,   20000,  32767};
    std::mt19937 random(6);
    std::vector<PIXEL_YC> yc;
    yc.reserve(size_t(65536) * (differences.size() * differences.size() + 64));
    for (int y = -32768; y <= 32767; ++y) {
        for (short cb : differences)
            for (short cr : differences)
                yc.push_back(PIXEL_YC{short(y), cb, cr});
        for (int k = 0; k < 64; ++k)
            yc.push_back(PIXEL_YC{short(y), short(random()), short(random())});
    }
    std::vector<PIXEL> fast(yc.size()), plain(yc.size());
    yc2rgb_plain(plain.data(), yc.data(), int(yc.size()));
    for (const FastPath &path : paths) {
        path.yc2rgb(fast.data(), yc.data(), int(yc.size()));
        const int at = first_difference(fast, plain);
        EXPECT_EQ(at, -1) << path.name << ", " << yc[size_t(at)] << ": " << fast[size_t(at)]
                          << " against " << plain[size_t(at)];
    }
}

TEST(YcConvertFastPath, RowsOfEveryAwkwardLengthAndAlignment) {
    const std::vector<FastPath> paths = usable_paths();
    if (paths.empty()) GTEST_SKIP() << "no vector path on this processor";
    std::mt19937 random(17);
    const int counts[] = {0,  1,  2,  3,  7,  15, 16, 17, 31,  32,  33,  47,
                          48, 49, 63, 64, 65, 95, 96, 97, 127, 255, 1919};
    const PIXEL pixel_guard = rgb(1, 2, 3);
    const PIXEL_YC yc_guard = {7, -7, 7};
    for (const FastPath &path : paths)
        for (int count : counts)
            // Offsets that put the row at every even address modulo a vector (the writes around
            // the cache start where the row meets a whole vector).
            for (int offset = 0; offset < 32; ++offset) {
                SCOPED_TRACE(testing::Message()
                             << path.name << ", " << count << " pixels from " << offset);
                const size_t end = size_t(offset + count);
                std::vector<PIXEL> colours(end + 1);
                std::vector<PIXEL_YC> values(end + 1);
                for (size_t i = 0; i < end; ++i) {
                    colours[i] = rgb(random() & 255, random() & 255, random() & 255);
                    values[i] = PIXEL_YC{short(random()), short(random()), short(random())};
                }
                std::vector<PIXEL_YC> yc_fast(end + 1, yc_guard), yc_plain(end + 1, yc_guard);
                std::vector<PIXEL> rgb_fast(end + 1, pixel_guard), rgb_plain(end + 1, pixel_guard);
                path.rgb2yc(yc_fast.data() + offset, colours.data() + offset, count);
                rgb2yc_plain(yc_plain.data() + offset, colours.data() + offset, count);
                path.yc2rgb(rgb_fast.data() + offset, values.data() + offset, count);
                yc2rgb_plain(rgb_plain.data() + offset, values.data() + offset, count);
                // The guards before and after the row are compared too.
                EXPECT_EQ(first_difference(yc_fast, yc_plain), -1);
                EXPECT_EQ(first_difference(rgb_fast, rgb_plain), -1);
                EXPECT_EQ(yc_fast[end], yc_guard);
                EXPECT_EQ(rgb_fast[end], pixel_guard);
                if (offset > 0) {
                    EXPECT_EQ(yc_fast[size_t(offset) - 1], yc_guard);
                    EXPECT_EQ(rgb_fast[size_t(offset) - 1], pixel_guard);
                }
            }
}

#endif

// Whatever path this processor takes, the services agree with the plain loops.
TEST(YcConvertFastPath, ServicesAgreeWithThePlainLoops) {
    std::mt19937 random(23);
    const int count = 1000;
    std::vector<PIXEL> colours(count), back(count), back_plain(count);
    std::vector<PIXEL_YC> yc(count), yc_plain(count);
    for (PIXEL &p : colours)
        p = rgb(random() & 255, random() & 255, random() & 255);
    rgb2yc(yc.data(), colours.data(), count);
    rgb2yc_plain(yc_plain.data(), colours.data(), count);
    for (PIXEL_YC &v : yc)
        v.cb = short(random());
    yc2rgb(back.data(), yc.data(), count);
    yc2rgb_plain(back_plain.data(), yc.data(), count);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(yc[size_t(i)].y, yc_plain[size_t(i)].y);
        ASSERT_EQ(yc[size_t(i)].cr, yc_plain[size_t(i)].cr);
        ASSERT_EQ(back[size_t(i)], back_plain[size_t(i)]) << yc[size_t(i)];
    }
}

} // namespace
