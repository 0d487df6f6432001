// Match bits and labels made straight from RGBA pixels against several boxes (16 pixels to a
// register where the processor has AVX-512) against the plain classification packed afterwards:
// every width from 1 to 200, so both sides of each 64-pixel word and of each 16-pixel register,
// with sets of boxes that overlap, repeat one another, are clipped at either end of the range, or
// had one switched off between them (the keyer passes the boxes that are on, in order). Pixels lie
// on, inside and just outside the bounds of each box, alpha any value; the words after the row's
// last and the labels after its last pixel must stay as they were. Then the matte's start from the
// labels of accepted regions, K as amounts and bits, the same way at every width.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "keying/engine_state.h"
#include "keying/match_bits.h"
#include "keying/pixel_classify.h"
#include "keying/region_runs.h"
#include "tests/support/near_bound.h"

namespace {

struct Box {
    unsigned char bg[3], diff[3]; // red, green, blue
    bool on;
};

struct BoxSet {
    const char *name;
    std::vector<Box> boxes;
};

const BoxSet kBoxSets[] = {
    {"one box", {{{115, 115, 115}, {30, 30, 30}, true}}},
    {"two overlapping",
     {{{100, 140, 100}, {20, 20, 20}, true}, {{110, 150, 90}, {15, 25, 10}, true}}},
    {"duplicated box", {{{60, 200, 30}, {5, 9, 0}, true}, {{60, 200, 30}, {5, 9, 0}, true}}},
    {"apart, one off between",
     {{{20, 20, 20}, {10, 10, 10}, true},
      {{128, 128, 128}, {255, 255, 255}, false},
      {{230, 30, 200}, {4, 30, 2}, true}}},
    {"three, clipped at both ends",
     {{{10, 0, 200}, {40, 0, 60}, true},
      {{250, 255, 3}, {20, 1, 3}, true},
      {{7, 250, 128}, {0, 0, 0}, true}}},
    {"four, one the whole range",
     {{{115, 115, 115}, {30, 30, 30}, true},
      {{100, 140, 100}, {20, 20, 20}, true},
      {{140, 100, 140}, {20, 20, 20}, true},
      {{128, 0, 255}, {255, 255, 255}, true}}},
    {"four, one inside another",
     {{{90, 90, 90}, {40, 40, 40}, true},
      {{90, 90, 90}, {3, 3, 3}, true},
      {{0, 255, 0}, {1, 2, 3}, true},
      {{255, 0, 255}, {0, 0, 0}, true}}},
};

TEST(RgbaMatchBits, EqualClassifyingThenPackingForSeveralBoxes) {
    std::mt19937 random(31415);
    for (const BoxSet &set : kBoxSets) {
        std::vector<COLOUR_BOX> boxes;
        for (const Box &b : set.boxes)
            if (b.on)
                boxes.push_back(
                    colour_box(b.bg[0], b.bg[1], b.bg[2], b.diff[0], b.diff[1], b.diff[2]));
        const int count = int(boxes.size());
        for (int w = 1; w <= 200; ++w) {
            // Each pixel near one of the boxes, that one switched off included, so that every
            // box's test and every bound counts.
            std::vector<unsigned char> row(4 *
                                           static_cast<size_t>(w)); // exactly w: reads past show
            for (int x = 0; x < w; ++x) {
                const Box &near = set.boxes[random() % set.boxes.size()];
                const COLOUR_BOX box = colour_box(near.bg[0], near.bg[1], near.bg[2], near.diff[0],
                                                  near.diff[1], near.diff[2]);
                const unsigned char low[3] = {box.low_r, box.low_g, box.low_b};
                const unsigned char span[3] = {box.span_r, box.span_g, box.span_b};
                for (int c = 0; c < 3; ++c)
                    row[4 * x + c] =
                        random() % 3 != 0
                            ? static_cast<unsigned char>(low[c] + random() % (span[c] + 1))
                            : near_bound(low[c], span[c], random);
                row[4 * x + 3] = static_cast<unsigned char>(random());
            }
            const size_t words = match_words(w);
            std::vector<signed char> expected_labels(static_cast<size_t>(w) + 1, 0x5A);
            std::vector<uint64_t> expected_bits(words + 1, 0x5A5A5A5A5A5A5A5Au);
            classify_rgba_row_any(row.data(), expected_labels.data(), w, boxes.data(), count);
            pack_match_bits(expected_labels.data(), w, expected_bits.data());

            std::vector<signed char> labels(static_cast<size_t>(w) + 1, 0x5A);
            std::vector<uint64_t> bits(words + 1, 0x5A5A5A5A5A5A5A5Au);
            classify_rgba_match_bits(row.data(), labels.data(), w, boxes.data(), count,
                                     bits.data());
            ASSERT_EQ(bits, expected_bits) << set.name << ", width " << w;
            ASSERT_EQ(labels, expected_labels) << set.name << ", width " << w;
        }
    }
}

TEST(RgbaMatchBits, KeyedAmountsAndBitsFromLabelsAtEveryWidth) {
    std::mt19937 random(27182);
    for (int w = 1; w <= 200; ++w) {
        // Labels of all three kinds, in stretches as regions leave them and alone.
        std::vector<signed char> labels(static_cast<size_t>(w)); // exactly w: reads past it show
        for (int x = 0; x < w; ++x)
            labels[x] =
                x > 0 && random() % 4 != 0 ? labels[x - 1] : static_cast<signed char>(random() % 3);
        const size_t words = match_words(w);
        std::vector<unsigned char> want_amount(static_cast<size_t>(w) + 1, 0x5A);
        std::vector<uint64_t> want_bits(words + 1, 0x5A5A5A5A5A5A5A5Au);
        for (size_t i = 0; i < words; ++i)
            want_bits[i] = 0;
        for (int x = 0; x < w; ++x) {
            const bool keyed = labels[x] == LABEL_KEYED;
            want_amount[x] = keyed ? 255 : 0;
            want_bits[x / 64] |= uint64_t(keyed) << (x % 64);
        }
        std::vector<unsigned char> amount(static_cast<size_t>(w) + 1, 0x5A);
        std::vector<uint64_t> bits(words + 1, 0x5A5A5A5A5A5A5A5Au);
        keyed_amounts_and_bits(labels.data(), w, amount.data(), bits.data());
        ASSERT_EQ(amount, want_amount) << "width " << w;
        ASSERT_EQ(bits, want_bits) << "width " << w;
    }
}

} // namespace
