// The soft key (docs/soft_key.md) by small cases: colour amounts inside, between and beyond the
// limits, shadows, several key colours, the region rule on soft amounts, spill removal; and the
// soft path against the hard one at the hard key's settings, on random frames.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rgba_keying/rgba_keyer.h"
#include "rgba_keying/soft_key.h"

namespace {

struct Rgb {
    int r, g, b;
};

unsigned char level(int v) {
    return static_cast<unsigned char>(v);
}

uint32_t pixel(Rgb c, int a = 255) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(c.r),
                                    static_cast<unsigned char>(c.g),
                                    static_cast<unsigned char>(c.b), static_cast<unsigned char>(a)};
    uint32_t p;
    std::memcpy(&p, bytes, 4);
    return p;
}

Rgb scaled(Rgb c, double f) {
    return Rgb{int(c.r * f + 0.5), int(c.g * f + 0.5), int(c.b * f + 0.5)};
}

Rgb blend(Rgb a, Rgb b, double f) { // f of a
    return Rgb{int(a.r * f + b.r * (1 - f) + 0.5), int(a.g * f + b.g * (1 - f) + 0.5),
               int(a.b * f + b.b * (1 - f) + 0.5)};
}

KeySettings keyed_by(Rgb key, KeyDistance distance) {
    KeySettings s = default_settings();
    s.bg[0] = static_cast<unsigned char>(key.r);
    s.bg[1] = static_cast<unsigned char>(key.g);
    s.bg[2] = static_cast<unsigned char>(key.b);
    s.diff[0] = s.diff[1] = s.diff[2] = 10;
    s.soft.distance = distance;
    s.range_threshold = 0;
    return s;
}

struct Amount {
    unsigned amount;
    unsigned nearest;
};

Amount amount_of(const KeySettings &s, Rgb colour) {
    SOFT_TABLES tables{};
    take_soft_tables(&tables, s);
    const uint32_t p = pixel(colour);
    unsigned char amount = 7, nearest = 7;
    colour_amounts(tables, &p, &amount, &nearest, 1);
    return Amount{amount, nearest};
}

const Rgb kGreen{40, 190, 60};

// What each case expects: an exact amount, or one strictly between 0 and 255.
constexpr int kBetween = -1;

TEST(SoftKey, ColourAmountsInsideBetweenAndBeyondTheLimits) {
    const struct {
        const char *what;
        KeyDistance distance;
        int softness, inner, outer, shadow;
        Rgb colour;
        int expected;
    } cases[] = {
        // Box: tolerance 10, the furthest channel counts; 255 (S - d) / S rounded half up.
        {"box: inside", DISTANCE_BOX, 20, 0, 0, 0, {45, 181, 70}, 255},
        {"box: on the tolerance", DISTANCE_BOX, 20, 0, 0, 0, {30, 200, 50}, 255},
        {"box: 1 beyond", DISTANCE_BOX, 20, 0, 0, 0, {40, 201, 60}, 242},
        {"box: halfway", DISTANCE_BOX, 20, 0, 0, 0, {40, 190, 80}, 128},
        {"box: furthest channel", DISTANCE_BOX, 20, 0, 0, 0, {41, 190, 95}, 0},
        {"box: 19 beyond", DISTANCE_BOX, 20, 0, 0, 0, {11, 190, 60}, 13},
        {"box: at softness", DISTANCE_BOX, 20, 0, 0, 0, {10, 190, 60}, 0},
        {"box: softness 0 is hard", DISTANCE_BOX, 0, 0, 0, 0, {40, 201, 60}, 0},
        // Chroma: the key's own chroma, at any lightness when shadows count whole.
        {"chroma: the key", DISTANCE_CHROMA, 0, 10, 30, 0, kGreen, 255},
        {"chroma: grey", DISTANCE_CHROMA, 0, 10, 30, 0, {128, 128, 128}, 0},
        {"chroma: a shadow, scaled", DISTANCE_CHROMA, 0, 10, 30, 100, scaled(kGreen, 0.5), 255},
        {"chroma: a shadow, plainly", DISTANCE_CHROMA, 0, 10, 30, 0, scaled(kGreen, 0.5), 0},
        {"chroma: lit brighter, scaled", DISTANCE_CHROMA, 0, 10, 30, 100, scaled(kGreen, 1.3), 255},
        {"chroma: a blend with grey", DISTANCE_CHROMA, 0, 10, 60, 0,
         blend(kGreen, {128, 128, 128}, 0.55), kBetween},
        {"chroma: outer within inner is hard", DISTANCE_CHROMA, 0, 10, 5, 0,
         blend(kGreen, {128, 128, 128}, 0.55), 0},
        {"chroma: near black, the floor holds", DISTANCE_CHROMA, 0, 10, 30, 100, {0, 3, 0}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        KeySettings s = keyed_by(kGreen, c.distance);
        s.soft.softness = c.softness;
        s.soft.limits[0] = ChromaLimits{c.inner, c.outer};
        s.soft.shadow = c.shadow;
        const unsigned a = amount_of(s, c.colour).amount;
        if (c.expected == kBetween) {
            EXPECT_GT(a, 0u);
            EXPECT_LT(a, 255u);
        } else {
            EXPECT_EQ(a, unsigned(c.expected));
        }
    }
}

// Shadow between 0 and 100 keys a shadow in part, more the more it counts.
TEST(SoftKey, ShadowCountsByItsFraction) {
    KeySettings s = keyed_by(kGreen, DISTANCE_CHROMA);
    s.soft.limits[0] = ChromaLimits{4, 40};
    unsigned last = 0;
    for (int shadow : {0, 25, 50, 75, 100}) {
        s.soft.shadow = shadow;
        const unsigned a = amount_of(s, scaled(kGreen, 0.6)).amount;
        EXPECT_GE(a, last) << shadow;
        last = a;
    }
    EXPECT_EQ(last, 255u);
    s.soft.shadow = 0;
    EXPECT_LT(amount_of(s, scaled(kGreen, 0.6)).amount, 255u);
}

TEST(SoftKey, SeveralKeyColoursTakeTheLargestAmountEachByItsOwnLimits) {
    const Rgb blue{30, 60, 200};
    for (KeyDistance distance : {DISTANCE_BOX, DISTANCE_CHROMA}) {
        SCOPED_TRACE(distance == DISTANCE_BOX ? "box" : "chroma");
        KeySettings s = keyed_by(kGreen, distance);
        s.soft.softness = 40;
        s.more_boxes[1] = KeyBox{{30, 60, 200}, {10, 10, 10}, true}; // key colour 3
        s.soft.limits[0] = ChromaLimits{2, 4};
        s.soft.limits[2] = ChromaLimits{10, 30};
        EXPECT_EQ(amount_of(s, kGreen).amount, 255u);
        EXPECT_EQ(amount_of(s, kGreen).nearest, 0u);
        EXPECT_EQ(amount_of(s, blue).amount, 255u);
        EXPECT_EQ(amount_of(s, blue).nearest, 1u) << "the second key colour that is on";
        s.more_boxes[1].on = false;
        EXPECT_EQ(amount_of(s, blue).amount, 0u) << "switched off";
        EXPECT_EQ(amount_of(s, blue).nearest, 0u);
    }
    // Key colour 3's limits are its own: wide for it, narrow for the first.
    KeySettings s = keyed_by(kGreen, DISTANCE_CHROMA);
    s.more_boxes[1] = KeyBox{{30, 60, 200}, {10, 10, 10}, true};
    s.soft.limits[0] = ChromaLimits{0, 1};
    s.soft.limits[2] = ChromaLimits{40, 60};
    EXPECT_EQ(amount_of(s, blend(blue, {128, 128, 128}, 0.8)).amount, 255u);
    EXPECT_EQ(amount_of(s, blend(kGreen, {128, 128, 128}, 0.8)).amount, 0u);
}

// A frame through the keyer, drawn: each letter a colour.
std::vector<uint32_t> keyed(const KeySettings &s, const std::vector<std::string> &rows,
                            const std::vector<std::pair<char, Rgb>> &palette) {
    const int w = int(rows[0].size()), h = int(rows.size());
    std::vector<uint32_t> in;
    for (const std::string &row : rows)
        for (char c : row)
            for (const auto &[letter, colour] : palette)
                if (letter == c) in.push_back(pixel(colour));
    RGBA_KEYER keyer;
    EXPECT_TRUE(take_keyer(&keyer, w, h));
    std::vector<uint32_t> out(in.size());
    EXPECT_TRUE(key_rgba_frame(&keyer, s, in.data(), out.data()));
    release_keyer(&keyer);
    return out;
}

// The region rule carries over: key-coloured details inside the subject stay as they are, even
// where the colour keys them whole; the backdrop around them goes, soft edge included.
TEST(SoftKey, SmallKeyColouredDetailsInsideTheSubjectStay) {
    const Rgb subject{200, 40, 40}, edge = blend(kGreen, {128, 128, 128}, 0.75);
    const std::vector<std::pair<char, Rgb>> palette{{'k', kGreen}, {'e', edge}, {'s', subject}};
    const std::vector<std::string> frame{"kkkkkkk", //
                                         "kessssk", //
                                         "keskssk", //
                                         "kessssk", //
                                         "kkkkkkk"};
    KeySettings s = keyed_by(kGreen, DISTANCE_CHROMA);
    s.soft.limits[0] = ChromaLimits{4, 60};
    s.range_threshold = 4;
    s.output = OUTPUT_MASK;
    const std::vector<uint32_t> out = keyed(s, frame, palette);
    auto grey = [&](int x, int y) { return int(out[size_t(y) * 7 + size_t(x)] & 0xff); };
    EXPECT_EQ(grey(0, 0), 0) << "backdrop keyed whole";
    EXPECT_GT(grey(1, 1), 0) << "soft edge kept in part";
    EXPECT_LT(grey(1, 1), 255);
    EXPECT_EQ(grey(3, 2), 255) << "the key-coloured detail stays";
    EXPECT_EQ(grey(2, 2), 255) << "subject";
}

std::vector<int> despilled(const KeySettings &s, Rgb p, unsigned amount, int spill) {
    SOFT_TABLES tables{};
    take_soft_tables(&tables, s);
    const unsigned char in[4] = {level(p.r), level(p.g), level(p.b), 77};
    unsigned char out[4];
    remove_spill_plain(tables, spill, in, amount, 0, out);
    EXPECT_EQ(out[3], 77) << "alpha as it came";
    return {out[0], out[1], out[2]};
}

TEST(SoftKey, SpillRemovalUnmixesTheBackdropAndTakesTheCastOut) {
    const KeySettings green = keyed_by({0, 200, 0}, DISTANCE_CHROMA);
    // A pixel 102/255 backdrop over a red foreground: unmixed back to it whole.
    EXPECT_EQ(despilled(green, {120, 104, 24}, 102, 100), (std::vector<int>{200, 40, 40}));
    EXPECT_EQ(despilled(green, {120, 104, 24}, 102, 0), (std::vector<int>{120, 104, 24}));
    // A green cast on a grey is taken out, its lightness kept; none where there is no cast.
    const std::vector<int> grey = despilled(green, {100, 150, 100}, 0, 100);
    EXPECT_LE(std::max({grey[0], grey[1], grey[2]}) - std::min({grey[0], grey[1], grey[2]}), 1);
    EXPECT_NEAR(0.2126 * grey[0] + 0.7152 * grey[1] + 0.0722 * grey[2],
                0.2126 * 100 + 0.7152 * 150 + 0.0722 * 100, 1.0);
    EXPECT_EQ(despilled(green, {200, 100, 50}, 0, 100), (std::vector<int>{200, 100, 50}));
    const std::vector<int> half = despilled(green, {100, 150, 100}, 0, 50);
    EXPECT_GT(half[1] - half[0], 15);
    EXPECT_LT(half[1] - half[0], 35) << "half the cast at 50";
    // Any key colour: a magenta cast under a magenta key; a grey key has no cast to take.
    const std::vector<int> magenta =
        despilled(keyed_by({220, 30, 220}, DISTANCE_BOX), {150, 100, 150}, 0, 100);
    EXPECT_LE(std::max({magenta[0], magenta[1], magenta[2]}) -
                  std::min({magenta[0], magenta[1], magenta[2]}),
              1);
    EXPECT_EQ(despilled(keyed_by({90, 90, 90}, DISTANCE_BOX), {100, 150, 100}, 0, 100),
              (std::vector<int>{100, 150, 100}));
}

// Transparent output carries the unmixed foreground under alpha 255 - A.
TEST(SoftKey, TransparentOutputCarriesTheForegroundStraight) {
    const Rgb backdrop{0, 200, 0};
    // A run of half-keyed pixels beside the backdrop: their amount is set by the chroma ramp.
    const Rgb mixed = blend({200, 40, 40}, backdrop, 0.5);
    KeySettings s = keyed_by(backdrop, DISTANCE_CHROMA);
    s.soft.limits[0] = ChromaLimits{0, 255};
    s.soft.spill = 100;
    s.output = OUTPUT_TRANSPARENT;
    const std::vector<uint32_t> out = keyed(s, {"kkkkmm"}, {{'k', backdrop}, {'m', mixed}});
    unsigned char p[4];
    std::memcpy(p, &out[5], 4);
    const Amount a = amount_of(s, mixed);
    ASSERT_GT(a.amount, 0u);
    ASSERT_LT(a.amount, 255u);
    EXPECT_EQ(p[3], 255 - a.amount);
    EXPECT_GT(p[0], mixed.r) << "red of the foreground comes back";
    EXPECT_LT(p[1], mixed.g) << "green of the backdrop goes";
}

// The block loops (vectorised, with single and double precision divisions and roots) against the
// plain integer arithmetic, pixel by pixel: random settings and colours, counts that leave
// pixels over at the end of every vector, several key colours and in place.
TEST(SoftKey, BlockLoopsGiveWhatThePlainArithmeticGives) {
    std::mt19937 rng(1215);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    for (int round = 0; round < 400; ++round) {
        KeySettings s = default_settings();
        const Rgb key{pick(256), pick(256), pick(256)};
        s.bg[0] = level(key.r);
        s.bg[1] = level(key.g);
        s.bg[2] = level(key.b);
        for (unsigned char &d : s.diff)
            d = level(pick(40));
        for (KeyBox &box : s.more_boxes)
            box = KeyBox{{level(pick(256)), level(pick(256)), level(pick(256))},
                         {level(pick(40)), level(pick(40)), level(pick(40))},
                         pick(3) == 0};
        s.soft.distance = pick(2) ? DISTANCE_CHROMA : DISTANCE_BOX;
        s.soft.softness = pick(4) == 0 ? 255 : pick(60);
        for (ChromaLimits &l : s.soft.limits)
            l = ChromaLimits{pick(4) == 0 ? 255 : pick(80), pick(4) == 0 ? 255 : pick(120)};
        s.soft.shadow = pick(3) == 0 ? 0 : pick(101);
        s.soft.matrix = pick(2) ? MATRIX_BT601 : MATRIX_BT709;
        const int spill = 1 + pick(100);
        SOFT_TABLES tables{};
        take_soft_tables(&tables, s);
        const size_t count = 1 + size_t(pick(3) == 0 ? 700 : 70);
        std::vector<uint32_t> in(count);
        for (uint32_t &p : in) {
            // Near a key colour most of the time, so that every part of the ramps is crossed.
            const Rgb c = pick(3) == 0 ? Rgb{pick(256), pick(256), pick(256)}
                                       : Rgb{std::clamp(key.r + pick(81) - 40, 0, 255),
                                             std::clamp(key.g + pick(81) - 40, 0, 255),
                                             std::clamp(key.b + pick(81) - 40, 0, 255)};
            p = pixel(pick(4) == 0 ? scaled(c, pick(150) / 100.0) : c, pick(256));
        }
        std::vector<unsigned char> amount(count), nearest(count), plain(count),
            plain_nearest(count);
        colour_amounts(tables, in.data(), amount.data(), nearest.data(), count);
        colour_amounts_plain(tables, in.data(), plain.data(), plain_nearest.data(), count);
        ASSERT_EQ(amount, plain) << "round " << round;
        ASSERT_EQ(nearest, plain_nearest) << "round " << round;
        // Spill removal on amounts of every kind, whole keys among them.
        for (unsigned char &a : amount)
            a = pick(3) == 0 ? 255 : pick(2) ? a : level(pick(256));
        std::vector<uint32_t> out(count, 0x01020304u), in_place = in;
        remove_spill(tables, spill, in.data(), amount.data(), nearest.data(), out.data(), count);
        remove_spill(tables, spill, in_place.data(), amount.data(), nearest.data(), in_place.data(),
                     count);
        for (size_t i = 0; i < count; ++i) {
            if (amount[i] == 255) continue;
            unsigned char p[4], want[4];
            std::memcpy(p, &in[i], 4);
            remove_spill_plain(tables, spill, p, amount[i], nearest[i], want);
            ASSERT_EQ(std::memcmp(&out[i], want, 4), 0) << "round " << round << ", pixel " << i;
            ASSERT_EQ(std::memcmp(&in_place[i], want, 4), 0) << "round " << round << ", in place";
        }
    }
}

// Every colour there is, for settings that spread the squared distances and the casts widely:
// where a single-precision root or a corrected quotient would be off by one, it is for a few
// colours only, which random ones seldom hit.
TEST(SoftKey, EveryColourGivesWhatThePlainArithmeticGives) {
    struct Case {
        KeyDistance distance;
        Rgb key;
        int inner, outer, shadow, softness, spill;
    };
    // The benchmark's settings too: at shadow 50 several gains lie within a tenth of a unit of
    // an integer, where the loops' single-precision gain has two candidates.
    const Case cases[] = {{DISTANCE_CHROMA, {30, 220, 60}, 5, 255, 100, 0, 100},
                          {DISTANCE_CHROMA, {200, 40, 190}, 40, 200, 0, 0, 37},
                          {DISTANCE_CHROMA, {200, 40, 190}, 24, 48, 50, 0, 50},
                          {DISTANCE_BOX, {90, 100, 200}, 0, 0, 0, 255, 61}};
    std::vector<uint32_t> in(65536), out(65536);
    std::vector<unsigned char> amount(65536), nearest(65536), plain(65536), plain_nearest(65536);
    const std::vector<unsigned char> kept(65536, 0);
    for (const Case &c : cases) {
        KeySettings s = keyed_by(c.key, c.distance);
        s.soft.limits[0] = ChromaLimits{c.inner, c.outer};
        s.soft.shadow = c.shadow;
        s.soft.softness = c.softness;
        SOFT_TABLES tables{};
        take_soft_tables(&tables, s);
        for (int r = 0; r < 256; ++r) {
            for (int i = 0; i < 65536; ++i)
                in[size_t(i)] = pixel(Rgb{r, i >> 8, i & 255});
            colour_amounts(tables, in.data(), amount.data(), nearest.data(), in.size());
            colour_amounts_plain(tables, in.data(), plain.data(), plain_nearest.data(), in.size());
            ASSERT_EQ(amount, plain) << "red " << r;
            // The cast alone, on every colour kept.
            remove_spill(tables, c.spill, in.data(), kept.data(), nearest.data(), out.data(),
                         in.size());
            for (size_t i = 0; i < in.size(); ++i) {
                unsigned char p[4], want[4];
                std::memcpy(p, &in[i], 4);
                remove_spill_plain(tables, c.spill, p, 0, 0, want);
                ASSERT_EQ(std::memcmp(&out[i], want, 4), 0) << "red " << r << ", pixel " << i;
            }
        }
    }
}

// At the hard key's settings (box distance, softness 0, no spill removal) the soft path gives
// what the hard path gives, byte for byte, in every output mode with every matte step, on frames
// of odd sizes both region passes take.
TEST(SoftKey, AtTheHardKeysSettingsTheSoftPathIsTheHardKey) {
    std::mt19937 rng(20261215);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    const OutputMode outputs[] = {OUTPUT_PAINT, OUTPUT_MASK, OUTPUT_INVERTED_MASK,
                                  OUTPUT_TRANSPARENT, OUTPUT_REGIONS};
    for (int round = 0; round < 300; ++round) {
        const int w = 1 + pick(round % 3 == 0 ? 200 : 30), h = 1 + pick(30);
        // A few colours in blocks, with noise.
        Rgb palette[4];
        for (Rgb &c : palette)
            c = Rgb{pick(256), pick(256), pick(256)};
        std::vector<uint32_t> in(size_t(w) * size_t(h));
        const int side = 1 + pick(6);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Rgb c = palette[(x / side * 7 + y / side * 3 + pick(2) * (pick(5) == 0)) % 4];
                c.g = std::clamp(c.g + pick(9) - 4, 0, 255);
                in[size_t(y) * size_t(w) + size_t(x)] = pixel(c, pick(2) ? 255 : pick(256));
            }
        KeySettings s = default_settings();
        std::memcpy(s.bg, &in[size_t(pick(int(in.size())))], 3);
        for (unsigned char &d : s.diff)
            d = static_cast<unsigned char>(pick(30));
        s.more_boxes[0] = KeyBox{{0, 0, 0}, {40, 40, 40}, pick(3) == 0};
        std::memcpy(s.more_boxes[0].bg, &in[size_t(pick(int(in.size())))], 3);
        s.range_threshold = pick(12);
        s.output = outputs[pick(5)];
        s.repl[0] = static_cast<unsigned char>(pick(256));
        s.matte.minimum_island = pick(3) == 0 ? pick(20) : 0;
        s.matte.island_connectivity = pick(2) ? 4 : 8;
        s.matte.edge_offset = pick(3) == 0 ? pick(7) - 3 : 0;
        s.matte.feather = pick(3) == 0 ? pick(5) : 0;
        s.matte.metric = pick(2) ? MATTE_CHESSBOARD : MATTE_CITY_BLOCK;
        // Unused by the hard key, and so changing nothing.
        s.soft.limits[0] = ChromaLimits{pick(100), pick(100)};
        s.soft.shadow = pick(101);
        s.soft.matrix = pick(2) ? MATRIX_BT601 : MATRIX_BT709;
        ASSERT_FALSE(soft_key_on(s.soft));
        RGBA_KEYER hard, soft;
        ASSERT_TRUE(take_keyer(&hard, w, h));
        ASSERT_TRUE(take_keyer(&soft, w, h));
        std::vector<uint32_t> by_hard(in.size()), by_soft(in.size(), 0x01020304u);
        ASSERT_TRUE(key_rgba_frame(&hard, s, in.data(), by_hard.data()));
        ASSERT_TRUE(key_rgba_frame_soft(&soft, s, in.data(), by_soft.data()));
        std::vector<uint32_t> in_place = in;
        ASSERT_TRUE(key_rgba_frame_soft(&soft, s, in_place.data(), in_place.data()));
        release_keyer(&hard);
        release_keyer(&soft);
        ASSERT_TRUE(by_soft == by_hard) << "round " << round << ", " << w << "x" << h;
        ASSERT_TRUE(in_place == by_hard) << "round " << round << ", in place";
    }
}

} // namespace
