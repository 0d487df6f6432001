// Match bits made straight from pixels (64 at a time where the processor allows) against the
// plain classification packed afterwards, on every width across three words, with boxes clipped
// at either end of the channel range, and pixels on, inside and just outside each bound. A pixel
// whose bytes straddle two of the vector path's registers (pixels 21 and 42 of each 64) tests the
// fold across them; the words after the row's last must stay as they were.
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "keying/match_bits.h"
#include "keying/pixel_classify.h"
#include "keying/region_runs.h"
#include "tests/support/near_bound.h"

namespace {

struct BoxCase {
    const char *name;
    unsigned char bg[3], diff[3]; // red, green, blue
};

const BoxCase kBoxes[] = {
    {"default key", {115, 115, 115}, {30, 30, 30}},  {"clipped at zero", {10, 0, 200}, {40, 0, 60}},
    {"clipped at 255", {250, 255, 3}, {20, 1, 3}},   {"exact colour", {7, 250, 128}, {0, 0, 0}},
    {"whole range", {128, 0, 255}, {255, 255, 255}},
};

TEST(MatchBits, EqualClassifyingThenPacking) {
    std::mt19937 random(2718);
    for (const BoxCase &c : kBoxes) {
        const COLOUR_BOX box =
            colour_box(c.bg[0], c.bg[1], c.bg[2], c.diff[0], c.diff[1], c.diff[2]);
        for (int w = 1; w <= 200; ++w) {
            // Mostly pixels in the box, so that every pixel's test counts, with a few near misses.
            std::vector<PIXEL> row(static_cast<size_t>(w)); // exactly w: reads past it show
            for (PIXEL &p : row) {
                const bool inside = random() % 4 != 0;
                p.r = inside ? static_cast<unsigned char>(box.low_r + random() % (box.span_r + 1))
                             : near_bound(box.low_r, box.span_r, random);
                p.g = inside ? static_cast<unsigned char>(box.low_g + random() % (box.span_g + 1))
                             : near_bound(box.low_g, box.span_g, random);
                p.b = inside ? static_cast<unsigned char>(box.low_b + random() % (box.span_b + 1))
                             : near_bound(box.low_b, box.span_b, random);
            }
            const size_t words = match_words(w);
            std::vector<signed char> labels(static_cast<size_t>(w));
            std::vector<uint64_t> expected(words + 1, 0x5A5A5A5A5A5A5A5Au);
            classify_row(row.data(), labels.data(), w, &box);
            pack_match_bits(labels.data(), w, expected.data());

            std::vector<uint64_t> bits(words + 1, 0x5A5A5A5A5A5A5A5Au);
            std::vector<signed char> scratch(static_cast<size_t>(w));
            classify_match_bits(row.data(), scratch.data(), w, &box, bits.data());
            ASSERT_EQ(bits, expected) << c.name << ", width " << w;
        }
    }
}

} // namespace
