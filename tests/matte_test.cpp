// The matte's steps on small drawn frames: '#' a pixel of K, '.' any other; after the islands, 'o'
// a pixel that joined K as an island. Amounts of a feathered edge are compared as numbers.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keying/matte.h"

namespace {

// One drawn frame: its width and height and one amount per pixel in row-major order, 255 where the
// drawing has '#' and 0 where it has '.'. refine_matte rewrites `amount` in place.
struct Drawn {
    int w = 0, h = 0;
    std::vector<unsigned char> amount;
};

// The height comes from the number of rows and the width from the first row's length, so every row
// must be that long. rows.at(0) throws std::out_of_range on an empty list. Any character other
// than '.' becomes 255.
Drawn parse(const std::vector<std::string> &rows) {
    Drawn d;
    d.h = int(rows.size());
    d.w = int(rows.at(0).size());
    // Rows are appended top to bottom, so pixel (x, y) lands at y * w + x. draw reads the same
    // index.
    for (const std::string &row : rows)
        for (const char c : row)
            d.amount.push_back(c == '.' ? 0 : 255);
    return d;
}

// The inverse of parse. A nonzero `absorbed` entry wins over the amount. Any amount that is
// neither 0 nor 255 is drawn '?', so a stray feathered value fails the comparison instead of
// looking like '#' or '.'.
std::vector<std::string> draw(const Drawn &d, const std::vector<unsigned char> &absorbed) {
    std::vector<std::string> rows;
    for (int y = 0; y < d.h; ++y) {
        std::string row;
        for (int x = 0; x < d.w; ++x) {
            const size_t i = size_t(y) * size_t(d.w) + size_t(x);
            row += absorbed[i] ? 'o' : d.amount[i] == 255 ? '#' : d.amount[i] == 0 ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// The frame after refine_matte, drawn.
std::vector<std::string> refined(const std::vector<std::string> &rows,
                                 const MATTE_SETTINGS &settings, Drawn *out = nullptr) {
    // `absorbed` starts at 7 everywhere. Since 7 is nonzero, a pixel that refine_matte leaves
    // unwritten would be drawn 'o'. Each expected drawing without 'o' therefore also checks that
    // refine_matte cleared that entry.
    Drawn d = parse(rows);
    MATTE_STORAGE storage;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void. A failed take is reported, and the call still goes ahead.
    EXPECT_TRUE(take_matte_storage(&storage, d.w, d.h));
    std::vector<unsigned char> absorbed(d.amount.size(), 7);
    refine_matte(&settings, d.w, d.h, d.amount.data(), absorbed.data(), &storage);
    free_matte_storage(&storage);
    // Copied out only after refine_matte, so callers see the refined amounts that the feather
    // tests read as numbers.
    if (out) *out = d;
    return draw(d, absorbed);
}

// Only the two island fields are set. The island cases expect the other fields to leave the edges
// where they are.
MATTE_SETTINGS islands(int minimum, int connectivity) {
    MATTE_SETTINGS s;
    s.minimum_island = minimum;
    s.island_connectivity = connectivity;
    return s;
}

// Only the offset and the metric are set. A positive r grows the pixels drawn '#' and a negative r
// shrinks them.
MATTE_SETTINGS offset(int r, MATTE_METRIC metric) {
    MATTE_SETTINGS s;
    s.edge_offset = r;
    s.metric = metric;
    return s;
}

struct Case {
    const char *name;
    MATTE_SETTINGS settings;
    std::vector<std::string> before, after;
};

TEST(Matte, IslandsJoinTheKeyBelowTheirMinimumAndEdgesMoveByTheirOffset) {
    // Worked through the first case: the two '.' pixels in row 1 form an island of 2, below the
    // minimum 3, so they join. The three in the bottom right form an island of exactly 3 and stay.
    // The 70-wide case has its extra speck at column 66, past the first 64. Under minimum 2 that
    // speck joins alone, while the column-1 strip of 3 stays.
    const std::vector<Case> cases = {
        {"an island of T - 1 pixels joins, one of T stays",
         islands(3, 8),
         {"######", "#..###", "####..", "#####."},
         {"######", "#oo###", "####..", "#####."}},
        {"two specks touching on a corner are one island of 2 under 8",
         islands(3, 8),
         {"#####", "#.###", "##.##", "#####"},
         {"#####", "#o###", "##o##", "#####"}},
        {"the same specks are two islands of 1 under 4",
         islands(2, 4),
         {"#####", "#.###", "##.##", "#####"},
         {"#####", "#o###", "##o##", "#####"}},
        {"so under 8 an island of 2 stays",
         islands(2, 8),
         {"#####", "#.###", "##.##", "#####"},
         {"#####", "#.###", "##.##", "#####"}},
        {"an island at the frame's edge is an island",
         islands(3, 8),
         {"..####", "######", "######"},
         {"oo####", "######", "######"}},
        {"a key region inside an island inside a key region",
         islands(9, 4),
         {"#######", "#.....#", "#.###.#", "#.....#", "#######"},
         {"#######", "#.....#", "#.###.#", "#.....#", "#######"}},
        {"the same island, below a minimum it no longer reaches",
         islands(13, 4),
         {"#######", "#.....#", "#.###.#", "#.....#", "#######"},
         {"#######", "#ooooo#", "#o###o#", "#ooooo#", "#######"}},
        {"no islands: the frame as it was", islands(0, 8), {"#.", ".#"}, {"#.", ".#"}},
        {"a speck on the corners of two large patches joins K alone under 4, not them with it",
         islands(3, 4),
         {"#######", "###.###", "...#...", "...#..."},
         {"#######", "###o###", "...#...", "...#..."}},
        {"under 8 the speck joins the patches into one, which stays",
         islands(3, 8),
         {"#######", "###.###", "...#...", "...#..."},
         {"#######", "###.###", "...#...", "...#..."}},
        {"rows repeating the one above count toward their islands",
         islands(3, 8),
         {"#.##.#", "#.##.#", "#.##.#", "#.####"},
         {"#.##.#", "#.##.#", "#.##.#", "#.####"}},
        {"an island of repeated rows joins K whole",
         islands(5, 8),
         {"#.##", "#.##", "#.##", "#.##"},
         {"#o##", "#o##", "#o##", "#o##"}},
        {"a repeated row keeps the corner contact of the row it repeats, under 8",
         islands(3, 8),
         {".####", "#.###", "#.###"},
         {".####", "#.###", "#.###"}},
        {"and under 4 the corner speck is alone",
         islands(2, 4),
         {".####", "#.###", "#.###"},
         {"o####", "#.###", "#.###"}},
        {"rows alike in their first 64 pixels but not beyond are not repeats",
         islands(2, 4),
         {"#." + std::string(68, '#'), "#." + std::string(64, '#') + ".###",
          "#." + std::string(68, '#')},
         {"#." + std::string(68, '#'), "#." + std::string(64, '#') + "o###",
          "#." + std::string(68, '#')}},
        {"growing by 1, chessboard, nothing beyond the frame",
         offset(1, MATTE_CHESSBOARD),
         {"#....", ".....", "....."},
         {"##...", "##...", "....."}},
        {"growing by 2, city block",
         offset(2, MATTE_CITY_BLOCK),
         {"......", "..#...", "......", "......"},
         {".###..", "#####.", ".###..", "..#..."}},
        {"shrinking by 1: the frame's outside counts as keyed",
         offset(-1, MATTE_CHESSBOARD),
         {"####", "####", "###.", "####"},
         {"####", "##..", "##..", "##.."}},
        {"shrinking by 2, city block, at the frame's edge",
         offset(-2, MATTE_CITY_BLOCK),
         {"#####", "#####", "#####", "####."},
         {"#####", "####.", "###..", "##..."}},
        {"shrinking by 2, chessboard, at the frame's edge",
         offset(-2, MATTE_CHESSBOARD),
         {"#####", "#####", "#####", "####."},
         {"#####", "##...", "##...", "##..."}},
        {"a frame of K only shrinks to itself",
         offset(-2, MATTE_CHESSBOARD),
         {"###", "###"},
         {"###", "###"}},
        {"growing a frame without K adds nothing",
         offset(3, MATTE_CITY_BLOCK),
         {"...", "..."},
         {"...", "..."}},
    };
    // The case's name goes into the failure message, so one failing drawing names its case. The
    // loop then continues with the rest.
    for (const Case &c : cases)
        EXPECT_EQ(refined(c.before, c.settings), c.after) << c.name;
}

TEST(Matte, FeatheredAmountsFollowTheSignedDistanceToTheEdge) {
    // With f = 1, s = -1 gives (255 * 0 + 1) / 2 = 0 and s = 1 gives (255 * 2 + 1) / 2 = 255. So
    // feather 1 is as hard as feather 0. The right half stays at 170 under feather 3 because row 0
    // above is all '.', so each pixel drawn '#' in row 1 is at distance 1 from a '.'.
    struct Feather {
        int f;
        MATTE_METRIC metric;
        std::vector<int> amounts; // of the row ".....#####" (left to right), under a row of '.'
    };
    // Row 1 of the frame {"..........", ".....#####"}: K is its right half.
    for (const Feather &c : std::vector<Feather>{
             {0, MATTE_CHESSBOARD, {0, 0, 0, 0, 0, 255, 255, 255, 255, 255}},
             {1, MATTE_CHESSBOARD, {0, 0, 0, 0, 0, 255, 255, 255, 255, 255}},
             // s -3..-1: (255 (s + 3) + 3) / 6 = 0, 43, 85; s 1..3: 170, 213, 255.
             {3, MATTE_CITY_BLOCK, {0, 0, 0, 43, 85, 170, 170, 170, 170, 170}},
         }) {
        MATTE_SETTINGS s;
        s.feather = c.f;
        s.metric = c.metric;
        Drawn d;
        refined({"..........", ".....#####"}, s, &d);
        // The frame is 10 wide, so row 1 starts at index 10 and runs to the end.
        const std::vector<int> row(d.amount.begin() + 10, d.amount.end());
        EXPECT_EQ(row, c.amounts) << "feather " << c.f;
    }
    // Deeper inside, the amounts climb to 255: a 7 x 7 block of K in a frame of 9 x 9.
    MATTE_SETTINGS s;
    s.feather = 3;
    s.metric = MATTE_CHESSBOARD;
    std::vector<std::string> frame(9, ".........");
    for (int y = 1; y < 8; ++y)
        frame[size_t(y)] = ".#######.";
    Drawn d;
    refined(frame, s, &d);
    // Indices 36 to 44 are row 4 (9 * 4 = 36), the middle row. Under chessboard with f = 3: x = 0
    // is outside at distance 1, giving (255 * 2 + 3) / 6 = 85. x = 1 gives s = 1, which is 170. x
    // = 2 gives (255 * 5 + 3) / 6 = 213. x = 3 gives 255.
    const std::vector<int> middle_row(d.amount.begin() + 36, d.amount.begin() + 45);
    EXPECT_EQ(middle_row, (std::vector<int>{85, 170, 213, 255, 255, 255, 213, 170, 85}));
    // Pixel (0, 0) is at chessboard distance max(1, 1) = 1 from the block's corner at (1, 1).
    // Under city block it would be 2, giving 43.
    EXPECT_EQ(int(d.amount[0]), 85) << "one step from K's corner, diagonally";
}

// Distances below 255 are worked in bytes, longer ones in 16 bits: a row of 600 pixels whose right
// half is K, with offsets and feathers on either side of that line, in both metrics.
TEST(Matte, LongDistancesAgreeWithShortOnes) {
    struct Long {
        int offset, feather;
        MATTE_METRIC metric;
    };
    // A frame of one row, so dy is always 0 and both metrics reduce to |dx|. That is why `want` is
    // worked out without the metric.
    const int w = 600, half = 300;
    for (const Long &c : std::vector<Long>{{200, 0, MATTE_CHESSBOARD},
                                           {280, 0, MATTE_CITY_BLOCK},
                                           {-250, 0, MATTE_CHESSBOARD},
                                           {-260, 0, MATTE_CITY_BLOCK},
                                           {0, 200, MATTE_CHESSBOARD},
                                           {0, 290, MATTE_CITY_BLOCK},
                                           {-30, 240, MATTE_CHESSBOARD},
                                           {40, 270, MATTE_CITY_BLOCK}}) {
        MATTE_SETTINGS s;
        s.edge_offset = c.offset;
        s.feather = c.feather;
        s.metric = c.metric;
        Drawn d;
        refined({std::string(half, '.') + std::string(w - half, '#')}, s, &d);
        // The edge after the offset: K from x = edge on; the frame's right end counts as keyed.
        const int edge = half - c.offset;
        std::vector<int> want(w);
        for (int x = 0; x < w; ++x) {
            const int inside = x >= edge;
            if (c.feather == 0) {
                want[size_t(x)] = inside ? 255 : 0;
                continue;
            }
            const int f = c.feather;
            // The pixel at x = edge counts 1, to its unkeyed neighbour at edge - 1, and edge - 1
            // counts 1 to it. Inside pixels count only leftward, since the frame's right end
            // counts as keyed.
            const int distance = inside ? x - edge + 1 : edge - x;
            const int signed_distance = std::min(distance, f) * (inside ? 1 : -1);
            // Worked for f = 200: at x = edge, s = 1 gives (255 * 201 + 200) / 400 = 128. At edge
            // - 1, s = -1 gives (255 * 199 + 200) / 400 = 127. With |s| capped at f, the result
            // already lies in 0..255.
            want[size_t(x)] = std::clamp((255 * (signed_distance + f) + f) / (2 * f), 0, 255);
        }
        EXPECT_EQ(std::vector<int>(d.amount.begin(), d.amount.end()), want)
            << "offset " << c.offset << ", feather " << c.feather << ", metric " << c.metric;
    }
}

// Short reaches are worked 64 pixels at a time and longer ones by a transform over the bytes; on
// either side of that switch, for the offset and the feather alone and together (each short, each
// long, one of each), and on frames too narrow for the first, every pixel must get what distances
// measured pair by pair give it. The frames have K at the frame's edges, blocks across
// the words' ends (columns 63 and 64) and single pixels.
TEST(Matte, ReachesAroundTheSwitchAgreeWithDistancesPairByPair) {
    struct Frame {
        int w, h;
        std::vector<unsigned char> keyed;
    };
    // A fixed seed, so the 12 specks land in the same places on every run. std::mt19937's sequence
    // is fixed by the standard.
    std::mt19937 random(24);
    std::vector<Frame> frames;
    for (const int w : {150, 5}) {
        // Width 5 is the narrow frame. There, fill(58, 5, 70, 13) is clipped to nothing, and the
        // right-edge block covers columns 2 to 4.
        Frame frame{w, 19, std::vector<unsigned char>(size_t(w) * 19, 0)};
        // A half-open box clipped to the frame, so boxes that stick out only mark their inside
        // part.
        auto fill = [&](int x0, int y0, int x1, int y1) {
            for (int y = std::max(0, y0); y < std::min(frame.h, y1); ++y)
                for (int x = std::max(0, x0); x < std::min(w, x1); ++x)
                    frame.keyed[size_t(y) * size_t(w) + size_t(x)] = 1;
        };
        fill(0, 0, w, 2);      // along the top edge
        fill(58, 5, 70, 13);   // across columns 63 and 64
        fill(w - 3, 0, w, 19); // along the right edge
        for (int speck = 0; speck < 12; ++speck) {
            const int x = int(random() % unsigned(w)), y = int(random() % 19u);
            fill(x, y, x + 1, y + 1);
        }
        frames.push_back(frame);
    }
    // Distance from (x, y) to the nearest pixel of the frame whose class is `to`; `none` when
    // there is none.
    const int none = 1 << 20;
    // Brute force: every pixel of the frame is checked, so this is the plain definition that
    // refine_matte must match.
    auto distance_to = [&](const std::vector<unsigned char> &keyed, int w, int h, int x, int y,
                           unsigned char to, MATTE_METRIC metric) {
        int nearest = none;
        for (int v = 0; v < h; ++v)
            for (int u = 0; u < w; ++u) {
                if (keyed[size_t(v) * size_t(w) + size_t(u)] != to) continue;
                const int dx = std::abs(u - x), dy = std::abs(v - y);
                nearest =
                    std::min(nearest, metric == MATTE_CHESSBOARD ? std::max(dx, dy) : dx + dy);
            }
        return nearest;
    };
    for (const Frame &frame : frames)
        for (const MATTE_METRIC metric : {MATTE_CHESSBOARD, MATTE_CITY_BLOCK})
            for (const int reach : {7, 8, 9}) {
                for (const int r : {reach, -reach, 0}) {
                    // A feather as long as the offset, and one on the other side of the switch.
                    for (const int f : {0, reach, 16 - reach}) {
                        // r = 0 with f = 0 changes nothing. For reach 8, 16 - reach equals reach,
                        // so that feather would repeat the previous case.
                        if ((r == 0 && f == 0) || (reach == 8 && f == 16 - reach)) continue;
                        const int w = frame.w, h = frame.h;
                        // K after the offset, then the amounts, pair by pair.
                        std::vector<unsigned char> moved(frame.keyed);
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                const size_t i = size_t(y) * size_t(w) + size_t(x);
                                // Growth is measured from the original pixels drawn '#', not from
                                // `moved`, so pixels added earlier in this loop do not grow
                                // further.
                                if (r > 0 && !frame.keyed[i])
                                    moved[i] = distance_to(frame.keyed, w, h, x, y, 1, metric) <= r;
                                // Shrinking only searches pixels inside the frame, so the outside
                                // never counts as unkeyed. A fully keyed frame finds `none` and
                                // stays whole, as in the drawn shrinking cases.
                                if (r < 0 && frame.keyed[i])
                                    moved[i] = distance_to(frame.keyed, w, h, x, y, 0, metric) > -r;
                            }
                        std::vector<int> want(moved.size());
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                const size_t i = size_t(y) * size_t(w) + size_t(x);
                                if (f == 0) {
                                    want[i] = moved[i] ? 255 : 0;
                                    continue;
                                }
                                // Measured on `moved`, so the feather applies to the edge after
                                // the offset.
                                const int d = std::min(
                                    f, distance_to(moved, w, h, x, y, moved[i] ? 0 : 1, metric));
                                const int signed_distance = moved[i] ? d : -d;
                                want[i] =
                                    std::clamp((255 * (signed_distance + f) + f) / (2 * f), 0, 255);
                            }
                        std::vector<unsigned char> amount(frame.keyed.size());
                        for (size_t i = 0; i < amount.size(); ++i)
                            amount[i] = frame.keyed[i] ? 255 : 0;
                        MATTE_SETTINGS s;
                        s.edge_offset = r;
                        s.feather = f;
                        s.metric = metric;
                        MATTE_STORAGE storage;
                        // ASSERT is usable here because a TEST body returns void. A failed take
                        // ends this test before refine_matte runs.
                        ASSERT_TRUE(take_matte_storage(&storage, w, h));
                        // No absorbed array is passed. These settings only set the offset, feather
                        // and metric.
                        refine_matte(&s, w, h, amount.data(), nullptr, &storage);
                        free_matte_storage(&storage);
                        EXPECT_EQ(std::vector<int>(amount.begin(), amount.end()), want)
                            << w << " x " << h << ", offset " << r << ", feather " << f
                            << ", metric " << metric;
                    }
                }
            }
}

} // namespace
